/*
 * Gives the wording for manager results and media masks, and turns typed words, intervals and
 * paths into values or refusals. Nothing here prints or keeps state. A typed path goes through
 * Kuvaro_ExpandHome and later Kuvaro_CheckPath, whose problem code Kuvaro_PathProblemText puts
 * into words.
 */
#include "KuvaroTexts.h"

#include <string.h>

#include "yrMBus.h"

namespace {

// The result code is the index, so the order must follow the manager's codes: 2 gives "Error
// Timeout".
constexpr const char* kStatusNames[] = {
    "Success", "Error Cannot Connect", "Error Timeout", "Error Invalid Value", "Error Not Implemented",
    "Error Not Found", "Error, unknown",
};

// Indexed by the mask 0..7.
constexpr const char* kMediaTypeSentences[] = {
    "No media type are shared\n",
    "Video are shared\n",
    "Music are shared\n",
    "Video and Music are shared\n",
    "Picture are shared\n",
    "Video and Picture are shared\n",
    "Music and Picture are shared\n",
    "Video, Music and Picture are shared\n",
};

// The bits add up to an index into kMediaTypeSentences: Music and Picture make 2 + 4 = 6.
constexpr struct {
  const char* mWord;
  int mBit;
} kMediaTypeWords[] = {{"Video", 1}, {"Music", 2}, {"Picture", 4}};

constexpr unsigned long kMaxInterval = 2147483647UL;

}  // namespace

const char* Kuvaro_StatusName(int aResult) {
  const int theCount = static_cast<int>(sizeof(kStatusNames) / sizeof(kStatusNames[0]));
  return aResult >= 0 && aResult < theCount ? kStatusNames[aResult] : "Error, unknown";
}

const char* Kuvaro_MediaTypeSentence(int aMask) {
  if (aMask == -1) return "DMS doesn't succeed to have the media type of media shared\n";
  // A mask outside 1 to 7 reads as nothing shared, which keeps the index inside the table.
  return aMask >= 1 && aMask <= 7 ? kMediaTypeSentences[aMask] : kMediaTypeSentences[0];
}

bool Kuvaro_ParseInterval(const char* aText, unsigned* aSeconds) {
  if (aText == nullptr || aSeconds == nullptr) return false;
  if (strcmp(aText, "-1") == 0) {
    *aSeconds = 4294967295U;
    return true;
  }
  // An empty text would skip the loop and pass as 0.
  if (*aText == '\0') return false;
  unsigned long theValue = 0;
  for (const char* theChar = aText; *theChar != '\0'; ++theChar) {
    if (*theChar < '0' || *theChar > '9') return false;
    theValue = theValue * 10 + static_cast<unsigned long>(*theChar - '0');
    // "2147483647" passes and "2147483648" is refused at its last digit.
    if (theValue > kMaxInterval) return false;
  }
  *aSeconds = static_cast<unsigned>(theValue);
  return true;
}

int Kuvaro_MediaTypeBit(const char* aWord) {
  if (aWord == nullptr) return 0;
  for (const auto& theWord : kMediaTypeWords) {
    if (strcmp(aWord, theWord.mWord) == 0) return theWord.mBit;
  }
  return 0;
}

std::string Kuvaro_ExpandHome(const char* aTyped, const char* aHome) {
  if (aTyped == nullptr) return std::string();
  // "~other/x" stays as typed, since only the person's own home is known here.
  if (aTyped[0] != '~' || (aTyped[1] != '\0' && aTyped[1] != '/') || aHome == nullptr || *aHome == '\0') {
    return aTyped;
  }
  return std::string(aHome) + (aTyped + 1);
}

KuvaroPathProblem Kuvaro_CheckPath(const char* aPath) {
  if (aPath == nullptr) return KuvaroPathProblem::kNotCarried;
  if (strchr(aPath, '|') != nullptr) return KuvaroPathProblem::kPipe;
  for (const char* theChar = aPath; *theChar != '\0'; ++theChar) {
    // Without the cast, bytes from 0x80 up are negative where char is signed, and accented UTF-8
    // names would be refused as control characters.
    if (static_cast<unsigned char>(*theChar) < 0x20 || *theChar == 0x7f) return KuvaroPathProblem::kControl;
  }
  if (!yrMBus_IsArgumentList(aPath)) return KuvaroPathProblem::kNotCarried;
  return KuvaroPathProblem::kNone;
}

std::string Kuvaro_PathProblemText(const char* aPath, KuvaroPathProblem aProblem) {
  switch (aProblem) {
    case KuvaroPathProblem::kPipe:
      return "Folder paths containing '|' cannot be shared.\n";
    case KuvaroPathProblem::kControl:
      return "Folder '" + std::string(aPath) + "' holds a control character and cannot be sent to the server.\n";
    case KuvaroPathProblem::kNotCarried:
      return "Folder '" + std::string(aPath) +
             "' cannot be sent to the server (unbalanced parentheses or quotes).\n";
    case KuvaroPathProblem::kNone:
      break;
  }
  return std::string();
}
