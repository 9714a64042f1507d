// The console's fixed texts and the checks of what a person types, apart from the manager so that they
// can be tested alone.
#pragma once

#include <string>

// "Success", "Error Cannot Connect", ... for manager results 0 to 6; "Error, unknown" otherwise.
const char* Kuvaro_StatusName(int aResult);
// The sentence for a media-type mask (1 video, 2 music, 4 picture; -1 failure), with its "\n".
const char* Kuvaro_MediaTypeSentence(int aMask);
// "-1" (never, 4294967295) or a decimal 0..2147483647, whole text; false otherwise.
bool Kuvaro_ParseInterval(const char* aText, unsigned* aSeconds);
// The bit of "Video", "Music" or "Picture" (exact spelling); 0 for any other word.
int Kuvaro_MediaTypeBit(const char* aWord);

// A leading "~" alone or before "/" stands for aHome (when set), as a shell would read it.
std::string Kuvaro_ExpandHome(const char* aTyped, const char* aHome);

enum class KuvaroPathProblem { kNone, kPipe, kControl, kNotCarried };
// Whether the server can be given this folder path: no "|" (the folder list separator), no control
// character, and a text the bus carries whole.
KuvaroPathProblem Kuvaro_CheckPath(const char* aPath);
// The message for a problem, naming the path.
std::string Kuvaro_PathProblemText(const char* aPath, KuvaroPathProblem aProblem);
