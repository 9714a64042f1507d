/*
 * Reads and writes a call message: a JSON object with a function name, an optional boolean status
 * and named parameters. Loading clears the old message, collects the new one in locals through a
 * small cursor-based reader, and stores it only when the entire text has been read. Parameters are
 * held as an ordered list of text pairs. A value that is not a string is kept as its JSON text,
 * and since writing quotes every value, a loaded 5 is written as "5".
 */
#include "yrJSONMessageBuilder.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "yrJSONEscape.h"

namespace {

// Every value counts as a level here, scalars included, so an array at level 32 is accepted only
// when it is empty.
const unsigned kMaxDepth = 32;

// A bounded reader over one JSON text; every step checks the end.
class JSONReader {
public:
  JSONReader(const char* aText, size_t aLength) : mEnd(aText + aLength), mPos(aText) {}

  void SkipBlanks() {
    while (mPos < mEnd && (*mPos == ' ' || *mPos == '\t' || *mPos == '\r' || *mPos == '\n')) ++mPos;
  }
  bool AtEnd() {
    SkipBlanks();
    return mPos >= mEnd;
  }
  bool Take(char c) {
    SkipBlanks();
    if (mPos >= mEnd || *mPos != c) return false;
    ++mPos;
    return true;
  }
  bool Peek(char c) {
    SkipBlanks();
    return mPos < mEnd && *mPos == c;
  }

  // Replaces aValue with the decoded text; after false it may hold the part read so far.
  bool ReadString(yrCString& aValue) {
    if (!Take('"')) return false;
    aValue.Empty();
    while (mPos < mEnd) {
      const char c = *mPos++;
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        aValue.Append(c);
        continue;
      }
      std::string theDecoded;
      if (!yrJSON_ReadEscape(mPos, mEnd, theDecoded)) return false;
      aValue.Append(theDecoded.data(), theDecoded.size());
    }
    return false;
  }

  // Any value; its JSON text (strings unescaped) in aValue.
  bool ReadValue(yrCString& aValue, unsigned aDepth) {
    SkipBlanks();
    if (mPos >= mEnd || aDepth > kMaxDepth) return false;
    if (*mPos == '"') return ReadString(aValue);
    const char* theStart = mPos;
    // Nested values are only walked to find their end. The result is the source text from bracket
    // to bracket, with inner blanks and escapes left as they were.
    if (*mPos == '{' || *mPos == '[') {
      if (!SkipComposite(aDepth)) return false;
    } else {
      while (mPos < mEnd && strchr(",}] \t\r\n", *mPos) == nullptr) ++mPos;
      // An empty run means a separator stood where a value was due, as in {"a":,"b":1}.
      if (mPos == theStart) return false;
    }
    aValue = yrCString(theStart, static_cast<size_t>(mPos - theStart));
    return true;
  }

  // Expects mPos on the opening bracket and leaves it just behind the matching one. It and
  // ReadValue() call each other, with the depth rising by one per level.
  bool SkipComposite(unsigned aDepth) {
    const char theClose = *mPos == '{' ? '}' : ']';
    const bool fObject = theClose == '}';
    ++mPos;
    if (Take(theClose)) return true;
    for (;;) {
      // Scratch space: names and items are read only to move the cursor, and their text is
      // dropped.
      yrCString theItem;
      if (fObject && (!ReadString(theItem) || !Take(':'))) return false;
      if (!ReadValue(theItem, aDepth + 1)) return false;
      if (Take(theClose)) return true;
      if (!Take(',')) return false;
    }
  }

private:

  const char* mEnd;
  const char* mPos;
};

}  // namespace

// A null text is passed on rather than handled here, so the message is cleared in that case too.
bool yrJSONMessageBuilder::LoadFromJSON(const char* aText) {
  return LoadFromJSON(aText, aText != nullptr ? strlen(aText) : 0);
}

bool yrJSONMessageBuilder::LoadFromJSON(const char* aText, size_t aLength) {
  mFunctionName.Empty();
  mParameters.clear();
  mStatus = kStatusNone;
  if (aText == nullptr) return false;
  JSONReader theReader(aText, aLength);
  yrCString theFunction;
  Status theStatus = kStatusNone;
  std::vector<std::pair<yrCString, yrCString>> theParameters;
  // An empty object is a valid message: it loads with an empty function name, no status and no
  // parameters.
  bool fOk = theReader.Take('{');
  if (fOk && !theReader.Take('}')) {
    for (;;) {
      yrCString theName;
      if (!theReader.ReadString(theName) || !theReader.Take(':')) {
        fOk = false;
        break;
      }
      if (theName == "function") {
        fOk = theReader.ReadString(theFunction);
      } else if (theName == "status") {
        yrCString theValue;
        // ReadValue() strips the quotes from strings, so the quote has to be looked for first;
        // otherwise "true" in quotes would pass as the boolean.
        fOk = !theReader.Peek('"') && theReader.ReadValue(theValue, 1);
        if (fOk && theValue == "true") theStatus = kStatusTrue;
        else if (fOk && theValue == "false") theStatus = kStatusFalse;
        else fOk = false;
      } else if (theName == "parameters" && theReader.Peek('{')) {
        theReader.Take('{');
        if (!theReader.Take('}')) {
          for (;;) {
            yrCString theKey, theValue;
            if (!theReader.ReadString(theKey) || !theReader.Take(':') || !theReader.ReadValue(theValue, 1)) {
              fOk = false;
              break;
            }
            // Names are not checked for repeats. Both pairs stay in the list, and lookups return
            // the first.
            theParameters.emplace_back(theKey, theValue);
            if (theReader.Take('}')) break;
            if (!theReader.Take(',')) {
              fOk = false;
              break;
            }
          }
        }
      } else {
        // Unknown names end up here, as does a "parameters" that is not an object, such as null.
        // The value is ignored but must still be readable, or the cursor could not get past it.
        yrCString theIgnored;
        fOk = theReader.ReadValue(theIgnored, 1);
      }
      // The breaks inside the parameter loop leave only that loop; this test carries their failure
      // to the outer one.
      if (!fOk) break;
      if (theReader.Take('}')) break;
      if (!theReader.Take(',')) {
        fOk = false;
        break;
      }
    }
  }
  if (!fOk || !theReader.AtEnd()) return false;
  mFunctionName = theFunction;
  mStatus = theStatus;
  mParameters.swap(theParameters);
  return true;
}

// Replacing keeps the parameter at its old place in the list, so the order of the written text
// does not change.
void yrJSONMessageBuilder::AddStringParameter(const char* aName, const char* aValue) {
  for (auto& theParameter : mParameters) {
    if (theParameter.first != aName) continue;
    theParameter.second = aValue;
    return;
  }
  mParameters.emplace_back(yrCString(aName), yrCString(aValue));
}

bool yrJSONMessageBuilder::HasParameter(const char* aName) const {
  for (const auto& theParameter : mParameters)
    if (theParameter.first == aName) return true;
  return false;
}

// An absent parameter and an empty one look the same here; HasParameter() tells them apart.
yrCString yrJSONMessageBuilder::GetStringParameter(const char* aName) const {
  for (const auto& theParameter : mParameters)
    if (theParameter.first == aName) return theParameter.second;
  return yrCString();
}

yrCString yrJSONMessageBuilder::EscapeJSON(const char* aText) {
  yrCString theText;
  for (const char* p = aText != nullptr ? aText : ""; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      theText.Append('\\');
      theText.Append(static_cast<char>(c));
    } else if (c < 0x20) {
      theText.AppendFormat("\\u%04x", static_cast<unsigned>(c));
    } else {
      theText.Append(static_cast<char>(c));
    }
  }
  return theText;
}

yrCString yrJSONMessageBuilder::ToJSON() const {
  yrCString theText("{\"function\":\"");
  theText.Append(EscapeJSON(mFunctionName.c_str()));
  theText.Append('"');
  // Without a status the member is left out altogether, so loading the text again gives
  // kStatusNone.
  if (HasStatus()) theText.Append(GetStatus() ? ",\"status\":true" : ",\"status\":false");
  theText.Append(",\"parameters\":{");
  for (size_t i = 0; i < mParameters.size(); ++i) {
    if (i > 0) theText.Append(',');
    // The escaped temporaries live until the end of this statement, so their c_str() pointers hold
    // during the call. Passing them as arguments also keeps a % in a name or value from being read
    // as a format.
    theText.AppendFormat("\"%s\":\"%s\"", EscapeJSON(mParameters[i].first.c_str()).c_str(),
                         EscapeJSON(mParameters[i].second.c_str()).c_str());
  }
  theText.Append("}}");
  return theText;
}
