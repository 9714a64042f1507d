#include "yrExpressionParser.h"

#include <string.h>
#include <strings.h>

namespace {

// Parentheses nest at most this deep: criteria come from the network.
const int kMaxDepth = 64;

struct OperatorName {
  const char* mText;
  yrExpressionOperator mOperator;
};
constexpr OperatorName kSymbols[] = {
    {"<=", kyrExpr_LessOrEqual}, {">=", kyrExpr_GreaterOrEqual}, {"!=", kyrExpr_NotEqual},
    {"=", kyrExpr_Equal},        {"<", kyrExpr_Less},            {">", kyrExpr_Greater},
};
constexpr OperatorName kWords[] = {
    {"contains", kyrExpr_Contains},       {"doesNotContain", kyrExpr_DoesNotContain},
    {"derivedfrom", kyrExpr_DerivedFrom}, {"startsWith", kyrExpr_StartsWith},
    {"like", kyrExpr_Like},               {"exists", kyrExpr_Exists},
};

bool IsSpace(char aChar) {
  return aChar == ' ' || aChar == '\t' || aChar == '\n' || aChar == '\r' || aChar == '\v' || aChar == '\f';
}

// Skips white space; returns how much.
size_t SkipSpace(const char* aText, size_t aLength, size_t& aPosition) {
  const size_t theStart = aPosition;
  while (aPosition < aLength && IsSpace(aText[aPosition])) ++aPosition;
  return aPosition - theStart;
}

// A run of letters.
yrCString Word(const char* aText, size_t aLength, size_t& aPosition) {
  const size_t theStart = aPosition;
  while (aPosition < aLength && ((aText[aPosition] >= 'a' && aText[aPosition] <= 'z') ||
                                 (aText[aPosition] >= 'A' && aText[aPosition] <= 'Z')))
    ++aPosition;
  return yrCString(aText + theStart, aPosition - theStart);
}

}  // namespace

yrExpressionParser::yrExpressionParser(const yrCString& aCriteria) : mCriteria(aCriteria) {}

yrExpressionParser::~yrExpressionParser() = default;

int yrExpressionParser::GetPropertyID(const yrCString&) { return 0; }

bool yrExpressionParser::OperandSupported(const char*) { return true; }

bool yrExpressionParser::OperandSupportedForProperty(int, int) { return true; }

yrCString yrExpressionParser::GetSearchCriteriaList() const {
  yrCString theList;
  for (const Relation& theRelation : mRelations) {
    theList += theRelation.mProperty;
    theList += ",";
  }
  return theList;
}

bool yrExpressionParser::Parse() {
  mRelations.clear();
  mfAll = false;
  const char* theText = mCriteria.c_str();
  const size_t theLength = mCriteria.GetLength();
  size_t thePosition = 0;
  SkipSpace(theText, theLength, thePosition);
  if (thePosition < theLength && theText[thePosition] == '*') {
    ++thePosition;
    SkipSpace(theText, theLength, thePosition);
    mfAll = thePosition == theLength;
    return mfAll;
  }
  if (!ParseExpression(thePosition, 0)) {
    mRelations.clear();
    return false;
  }
  SkipSpace(theText, theLength, thePosition);
  if (thePosition != theLength) {
    mRelations.clear();
    return false;
  }
  return true;
}

bool yrExpressionParser::ParseExpression(size_t& aPosition, int aDepth) {
  const char* theText = mCriteria.c_str();
  const size_t theLength = mCriteria.GetLength();
  if (!ParseTerm(aPosition, aDepth)) return false;
  for (;;) {
    size_t theNext = aPosition;
    const size_t theSpace = SkipSpace(theText, theLength, theNext);
    const yrCString theWord = Word(theText, theLength, theNext);
    if (theSpace == 0 || (strcasecmp(theWord.c_str(), "and") != 0 && strcasecmp(theWord.c_str(), "or") != 0))
      return true;
    // "and(" is fine, "andx" is not a logical operator.
    if (theNext < theLength && theText[theNext] != '(' && !IsSpace(theText[theNext])) return true;
    aPosition = theNext;
    if (!ParseTerm(aPosition, aDepth)) return false;
  }
}

bool yrExpressionParser::ParseTerm(size_t& aPosition, int aDepth) {
  const char* theText = mCriteria.c_str();
  const size_t theLength = mCriteria.GetLength();
  SkipSpace(theText, theLength, aPosition);
  if (aPosition < theLength && theText[aPosition] == '(') {
    if (aDepth >= kMaxDepth) return false;
    ++aPosition;
    if (!ParseExpression(aPosition, aDepth + 1)) return false;
    SkipSpace(theText, theLength, aPosition);
    if (aPosition >= theLength || theText[aPosition] != ')') return false;
    ++aPosition;
    return true;
  }
  return ParseRelation(aPosition);
}

bool yrExpressionParser::ParseRelation(size_t& aPosition) {
  const char* theText = mCriteria.c_str();
  const size_t theLength = mCriteria.GetLength();
  Relation theRelation;
  theRelation.mPropertyID = 0;
  theRelation.mOperator = kyrExpr_Equal;

  const size_t theStart = aPosition;
  while (aPosition < theLength && !IsSpace(theText[aPosition]) && theText[aPosition] != '(' &&
         theText[aPosition] != ')' && theText[aPosition] != '"' && strchr("=!<>", theText[aPosition]) == nullptr)
    ++aPosition;
  if (aPosition == theStart) return false;
  theRelation.mProperty = yrCString(theText + theStart, aPosition - theStart);
  const size_t theSpaceBefore = SkipSpace(theText, theLength, aPosition);

  bool theFound = false;
  for (const OperatorName& theSymbol : kSymbols) {
    const size_t theSymbolLength = strlen(theSymbol.mText);
    if (aPosition + theSymbolLength <= theLength && memcmp(theText + aPosition, theSymbol.mText, theSymbolLength) == 0) {
      theRelation.mOperator = theSymbol.mOperator;
      theRelation.mOperatorText = theSymbol.mText;
      aPosition += theSymbolLength;
      theFound = true;
      break;
    }
  }
  if (!theFound) {
    if (theSpaceBefore == 0) return false;
    theRelation.mOperatorText = Word(theText, theLength, aPosition);
    for (const OperatorName& theWord : kWords)
      if (strcasecmp(theWord.mText, theRelation.mOperatorText.c_str()) == 0) {
        theRelation.mOperator = theWord.mOperator;
        theFound = true;
        break;
      }
    if (!theFound || SkipSpace(theText, theLength, aPosition) == 0) return false;
  } else {
    SkipSpace(theText, theLength, aPosition);
  }

  if (theRelation.mOperator == kyrExpr_Exists) {
    theRelation.mValue = Word(theText, theLength, aPosition);
    if (strcasecmp(theRelation.mValue.c_str(), "true") != 0 && strcasecmp(theRelation.mValue.c_str(), "false") != 0)
      return false;
  } else {
    if (aPosition >= theLength || theText[aPosition] != '"') return false;
    ++aPosition;
    bool theClosed = false;
    while (aPosition < theLength) {
      const char theChar = theText[aPosition++];
      if (theChar == '"') {
        theClosed = true;
        break;
      }
      if (theChar == '\\' && aPosition < theLength) {
        theRelation.mValue += theText[aPosition++];
        continue;
      }
      theRelation.mValue += theChar;
    }
    if (!theClosed) return false;
  }

  theRelation.mPropertyID = GetPropertyID(theRelation.mProperty);
  if (theRelation.mPropertyID < 0 || !OperandSupported(theRelation.mOperatorText.c_str()) ||
      !OperandSupportedForProperty(theRelation.mOperator, theRelation.mPropertyID))
    return false;
  mRelations.push_back(theRelation);
  return true;
}
