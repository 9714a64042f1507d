// ParserBench DIR [--repeat N]   parse every file under DIR with the plug-in's parser list; print files
//                                per second, peak RSS and whether FFmpeg had to be opened.
// ParserBench DIR --show         print what was read of every file.
// ParserBench DIR --compare      read every MP4 and Matroska file both in-house and through FFmpeg and
//                                print the keys that differ (opens FFmpeg, so no memory figure).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DovraneAV.h"
#include "BenchPeakRSS.h"
#include "DovraneParsers.h"
#include "yrPathName.h"
#include "yrFFmpeg.h"
#include "yrMediaParserManager.h"

namespace {

// Measures how fast media files are parsed, or how far two ways of reading them agree. main
// gathers the paths once, before the clock starts, then either hands them to Compare, whose result
// becomes the exit code, or sends each one through the parser manager as often as asked. Compare
// returns before the manager exists, so --compare overrides --show and --repeat. Both modes turn a
// yrMediaInfo into text with Lines, which is what gets compared or printed.
std::vector<std::string> ListFiles(const char* aFolder) {
  std::vector<std::string> theFiles;
  std::error_code theError;
  // The error_code forms do not throw: a folder that cannot be opened gives the end iterator at
  // once, and so an empty list.
  for (auto it = std::filesystem::recursive_directory_iterator(aFolder, theError);
       it != std::filesystem::recursive_directory_iterator(); it.increment(theError)) {
    if (theError) break;
    // Only the file's own name is tested for a leading dot, so a visible file inside a hidden
    // folder is still listed, unless that folder is .seed.
    if (it->is_regular_file(theError) && it->path().filename().string()[0] != '.' &&
        it->path().string().find("/.seed/") == std::string::npos)
      theFiles.push_back(it->path().string());
  }
  return theFiles;
}

// Key=value lines of an info, members included, for a readable difference.
std::vector<std::string> Lines(const yrMediaInfo& anInfo) {
  std::vector<std::string> theLines;
  for (size_t i = 0; i < anInfo.GetCount(); ++i) {
    const char* theKey = anInfo.GetKeyAt(i);
    // Anything that is not a string is read as an unsigned integer and written in decimal.
    std::string theValue = anInfo.GetType(theKey) == yrMediaInfo::kTypeString ? anInfo.GetString(theKey).str()
                                                                              : std::to_string(anInfo.GetUInt64(theKey));
    theLines.push_back(std::string(theKey) + "=" + theValue);
  }
  // These have getters of their own and get a line even when empty, so an empty title on both
  // sides compares equal as "title=".
  theLines.push_back("title=" + anInfo.GetTitle().str());
  theLines.push_back("creator=" + anInfo.GetCreator().str());
  theLines.push_back("album=" + anInfo.GetAlbum().str());
  theLines.push_back("genre=" + anInfo.GetGenre().str());
  theLines.push_back("track=" + std::to_string(anInfo.GetTrackNumber()));
  // Written as type@offset+size, e.g. "picture=image/jpeg@4096+20000": place and length are
  // compared, not the picture's bytes.
  if (anInfo.HasEmbeddedPicture())
    theLines.push_back("picture=" + anInfo.GetEmbeddedPictureMimeType().str() + "@" +
                       std::to_string(anInfo.GetEmbeddedPictureOffset()) + "+" + std::to_string(anInfo.GetEmbeddedPictureSize()));
  return theLines;
}

// Returns 0 when no file differs and 1 otherwise. A file that neither parser handles is skipped
// and not counted.
int Compare(const std::vector<std::string>& aFiles) {
  MP4Parser theMP4;
  MKVParser theMKV;
  int theCompared = 0, theDiffering = 0;
  for (const std::string& thePath : aFiles) {
    yrFileMediaParserStream theStream(thePath.c_str());
    yrMediaParser* theParser = nullptr;
    DovraneAVKind theKind;
    // Lower-cased first, so "MP4" and "mp4" choose the same parser. The MP4 parser is asked before
    // the Matroska one.
    yrCString theExtension = yrPathName(thePath.c_str()).GetExtension();
    theExtension.ToLower();
    if (theMP4.HandlesExtension(theExtension.c_str())) {
      theParser = &theMP4;
      theKind = kDovraneAV_MP4;
    } else if (theMKV.HandlesExtension(theExtension.c_str())) {
      theParser = &theMKV;
      theKind = kDovraneAV_MKV;
    } else {
      continue;
    }
    // Both readings use the same stream object, the in-house one first.
    std::unique_ptr<yrMediaInfo> theOwn(theParser->Parse(theStream));
    std::unique_ptr<yrMediaInfo> theFFmpeg(Dovrane_ParseWithFFmpeg(*theParser, theStream, theKind));
    ++theCompared;
    // Two nulls count as agreement. A single null is a difference in itself, with no lines to
    // compare.
    if (!theOwn || !theFFmpeg) {
      if (theOwn || theFFmpeg) {
        ++theDiffering;
        printf("%s: in-house %s, FFmpeg %s\n", thePath.c_str(), theOwn ? "read" : "null", theFFmpeg ? "read" : "null");
      }
      continue;
    }
    std::vector<std::string> a = Lines(*theOwn), b = Lines(*theFFmpeg);
    bool fHeader = false;
    // Looks up each line on the other side wherever it stands, so order does not matter. A changed
    // value shows twice: "du=215" against "du=216" prints one in-house line and one FFmpeg line.
    for (const std::string& theLine : a)
      if (std::find(b.begin(), b.end(), theLine) == b.end()) {
        if (!fHeader) printf("%s:\n", thePath.c_str());
        fHeader = true;
        printf("  in-house %s\n", theLine.c_str());
      }
    for (const std::string& theLine : b)
      if (std::find(a.begin(), a.end(), theLine) == a.end()) {
        if (!fHeader) printf("%s:\n", thePath.c_str());
        fHeader = true;
        printf("  FFmpeg   %s\n", theLine.c_str());
      }
    // Counts the file once, however many lines differ.
    if (fHeader) ++theDiffering;
  }
  printf("%d container files compared, %d differ\n", theCompared, theDiffering);
  return theDiffering == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s DIR [--repeat N | --compare]\n", argv[0]);
    return 2;
  }
  int theRepeat = 1;
  bool fCompare = false, fShow = false;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--compare") == 0) fCompare = true;
    else if (strcmp(argv[i], "--show") == 0) fShow = true;
    else if (strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) theRepeat = atoi(argv[++i]);
  }
  std::vector<std::string> theFiles = ListFiles(argv[1]);
  if (fCompare) return Compare(theFiles);

  auto theManager = Dovrane_NewParserManager(0);
  // Taken once the file list and the manager exist, so their memory belongs to the figure before
  // parsing.
  long theBefore = PeakRSSKiB();
  size_t theMedia = 0, theNull = 0;
  auto theStart = std::chrono::steady_clock::now();
  for (int r = 0; r < theRepeat; ++r) {
    for (const std::string& thePath : theFiles) {
      yrFileMediaParserStream theStream(thePath.c_str());
      std::unique_ptr<yrMediaInfo> theInfo(theManager->Parse(theStream));
      // This printing falls inside the timed span, so the speed shown with --show includes the
      // output.
      if (fShow) {
        printf("%s:", thePath.c_str());
        if (theInfo)
          for (const std::string& theLine : Lines(*theInfo)) printf(" %s", theLine.c_str());
        printf("\n");
      }
      if (theInfo) {
        ++theMedia;
        theInfo->Serialize();  // the database stores this text: part of the cost
      } else {
        ++theNull;
      }
    }
  }
  double theSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - theStart).count();
  // Each repeat counts again: 10 files with --repeat 3 make 30, which is also the sum of theMedia
  // and theNull.
  size_t theTotal = theFiles.size() * static_cast<size_t>(theRepeat);
  // For example, 3000 files in 1.5 s give 2000 files/s and 500 us/file.
  printf("%zu files (%zu media, %zu not media) in %.3f s: %.0f files/s, %.1f us/file\n", theTotal, theMedia, theNull,
         theSeconds, theTotal / theSeconds, theSeconds * 1e6 / theTotal);
  printf("peak RSS %ld KiB (%ld KiB before parsing); FFmpeg %s\n", PeakRSSKiB(), theBefore,
         yrFFmpeg_IsLoaded() ? "loaded" : "never loaded");
  return 0;
}
