/*
 * Parses search criteria into a tree of and/or nodes over a flat list of relations, then walks
 * that tree to evaluate it, fold it into condition text or compare it with another. Parse is a
 * recursive descent, from ParseOr through ParseAnd and ParsePrimary to ParseRelation, sharing one
 * position that moves through mCriteria. Leaves hold indexes into mRelations, so the list can grow
 * while the tree is built. Until Parse has succeeded, evaluation, folding and comparison all yield
 * false. The Match methods of yrRelExpression test one relation against one value.
 */
#include "yrExpressionParser.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "yrLatin1.h"

namespace {

struct OperatorName {
  const char* mText;
  yrExpressionOperator mOperator;
};
// Longest first, so "<=" is not read as "<".
constexpr OperatorName kSymbols[] = {
    {"<=", kyrExpr_LessOrEqual}, {">=", kyrExpr_GreaterOrEqual}, {"!=", kyrExpr_NotEqual},
    {"=", kyrExpr_Equal},        {"<", kyrExpr_Less},            {">", kyrExpr_Greater},
};
// The whole word is read before this table is searched, so order does not matter here. The match
// ignores ASCII case, and the spelling kept in the relation is the one from this table.
constexpr OperatorName kWords[] = {
    {"contains", kyrExpr_Contains},       {"doesNotContain", kyrExpr_DoesNotContain},
    {"derivedfrom", kyrExpr_DerivedFrom}, {"startsWith", kyrExpr_StartsWith},
    {"like", kyrExpr_Like},               {"exists", kyrExpr_Exists},
};

bool IsSpace(char aChar) {
  return aChar == ' ' || aChar == '\t' || aChar == '\n' || aChar == '\r' || aChar == '\v' || aChar == '\f';
}

bool IsLetter(char aChar) { return (aChar >= 'a' && aChar <= 'z') || (aChar >= 'A' && aChar <= 'Z'); }

// Characters that end a property name.
bool EndsName(char aChar) { return IsSpace(aChar) || strchr("()\"=!<>", aChar) != nullptr; }

// Skips white space; returns how much.
size_t SkipSpace(const char* aText, size_t aLength, size_t& aPosition) {
  const size_t theStart = aPosition;
  while (aPosition < aLength && IsSpace(aText[aPosition])) ++aPosition;
  return aPosition - theStart;
}

// A run of letters.
yrCString Word(const char* aText, size_t aLength, size_t& aPosition) {
  const size_t theStart = aPosition;
  while (aPosition < aLength && IsLetter(aText[aPosition])) ++aPosition;
  return yrCString(aText + theStart, aPosition - theStart);
}

// Text compares as the library's names do (yrLatin1.h): what a view lists as one entry, a Search takes
// as equal, letters outside ASCII too.
int CompareFolded(const char* aLeft, const char* aRight) {
  return yrLatin1_Compare(aLeft, strlen(aLeft), aRight, strlen(aRight));
}

// anOrder is negative, zero or positive, as from a three-way comparison. Word operators land in
// the default, so MatchInt and MatchDouble answer false for "contains" and the like.
bool Compare(yrExpressionOperator anOperator, int anOrder) {
  switch (anOperator) {
    case kyrExpr_Equal: return anOrder == 0;
    case kyrExpr_NotEqual: return anOrder != 0;
    case kyrExpr_Less: return anOrder < 0;
    case kyrExpr_LessOrEqual: return anOrder <= 0;
    case kyrExpr_Greater: return anOrder > 0;
    case kyrExpr_GreaterOrEqual: return anOrder >= 0;
    default: return false;
  }
}

// Whether a piece of aText equals aNeedle, without a copy of the text: a search tests every row of a library.
bool ContainsFolded(const char* aText, const char* aNeedle, size_t aNeedleLength) {
  return yrLatin1_Contains(aText, strlen(aText), aNeedle, aNeedleLength);
}

template <class T> int Order(T aLeft, T aRight) { return aLeft < aRight ? -1 : (aLeft > aRight ? 1 : 0); }

// Strict signed decimal, no blanks, no overflow.
bool ParseSigned(const char* aText, int64_t* aValue) {
  const char* p = aText;
  if (*p == '-' || *p == '+') ++p;
  if (*p == '\0') return false;
  // Checked by hand because strtoll would skip leading blanks by itself.
  for (const char* q = p; *q != '\0'; ++q)
    if (*q < '0' || *q > '9') return false;
  // strtoll reports overflow through errno and leaves it alone on success, so an old value must be
  // cleared first. "9223372036854775808" is refused this way.
  errno = 0;
  char* theEnd = nullptr;
  const long long theValue = strtoll(aText, &theEnd, 10);
  if (errno != 0 || theEnd == nullptr || *theEnd != '\0') return false;
  *aValue = static_cast<int64_t>(theValue);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Relations

bool yrRelExpression::MatchString(const char* aValue) const {
  // A null value is treated as empty text, so it satisfies "exists false".
  const char* v = aValue != nullptr ? aValue : "";
  const char* w = mValue.c_str();
  const size_t theLength = mValue.GetLength();
  switch (mOperator) {
    // Present means not empty. Both sides are reduced to a bool, so an empty value against "false"
    // compares false with false and matches. The parser stores only the lower-case words, which
    // makes strcmp enough.
    case kyrExpr_Exists: return (*v != '\0') == (strcmp(w, "true") == 0);
    case kyrExpr_Contains: return ContainsFolded(v, w, theLength);
    case kyrExpr_DoesNotContain: return !ContainsFolded(v, w, theLength);
    case kyrExpr_StartsWith: return yrLatin1_StartsWith(v, strlen(v), w, theLength);
    // With "object.item" as the class, "object.item" and "object.item.audioItem" match, while
    // "object.items" does not.
    case kyrExpr_DerivedFrom:
      // The piece equal to the class has the class's byte length: a '.' after it names a derived class.
      return CompareFolded(v, w) == 0 ||
             (yrLatin1_StartsWith(v, strlen(v), w, theLength) && strlen(v) > theLength && v[theLength] == '.');
    case kyrExpr_Like: return false;
    default: return Compare(mOperator, CompareFolded(v, w));
  }
}

bool yrRelExpression::MatchInt(int64_t aValue) const {
  // A number counts as present whatever its value, 0 included, so only "exists true" matches.
  if (mOperator == kyrExpr_Exists) return mValue.Equals("true");
  int64_t theValue = 0;
  // A criteria value that is not a whole number fails under every comparison, even "!=".
  if (!ParseSigned(mValue.c_str(), &theValue)) return false;
  return Compare(mOperator, Order(aValue, theValue));
}

bool yrRelExpression::MatchDouble(double aValue) {
  if (mOperator == kyrExpr_Exists) return mValue.Equals("true");
  // The text is converted on the first call and the outcome, failure included, is kept, so testing
  // many rows runs strtod once. mValue must not change after that, or the kept number no longer
  // belongs to it.
  if (mDoubleState == kDouble_NotYet) {
    char* theEnd = nullptr;
    const double theValue = strtod(mValue.c_str(), &theEnd);
    // The end pointer must reach the terminator, so "12x" is no number. Empty text needs its own
    // test because there the end pointer is on the terminator too.
    const bool theNumber = !mValue.IsEmpty() && theEnd != nullptr && *theEnd == '\0';
    mDoubleValue = theNumber ? theValue : 0.0;
    mDoubleState = theNumber ? kDouble_Converted : kDouble_Invalid;
  }
  if (mDoubleState != kDouble_Converted) return false;
  return Compare(mOperator, Order(aValue, mDoubleValue));
}

// ---------------------------------------------------------------------------------------------
// Parser

yrExpressionParser::yrExpressionParser(const yrCString& aCriteria) : mCriteria(aCriteria) {}

yrExpressionParser::~yrExpressionParser() = default;

// The defaults of the three hooks accept any relation: ParseRelation refuses a negative id or a
// false answer, and 0 passes.
int yrExpressionParser::GetPropertyID(const yrCString&) { return 0; }

bool yrExpressionParser::OperandSupported(const char*) { return true; }

bool yrExpressionParser::OperandSupportedForProperty(int, int) { return true; }

yrCString yrExpressionParser::GetSearchCriteriaList() const {
  yrCString theList;
  for (size_t i = 0; i < mRelations.size(); ++i) {
    bool theSeen = false;
    // Looks back for an earlier relation with the same property, so names keep the order of first
    // appearance. Properties a, b, a give "a,b,", with a comma after the last name too.
    for (size_t j = 0; j < i && !theSeen; ++j) theSeen = mRelations[j].mProperty == mRelations[i].mProperty;
    if (theSeen) continue;
    theList += mRelations[i].mProperty;
    theList += ",";
  }
  return theList;
}

bool yrExpressionParser::GetRelExpressionValue(const char* aProperty, unsigned anIndex, yrCString* aValue) const {
  if (aProperty == nullptr) return false;
  unsigned theCount = 0;
  for (const Relation& theRelation : mRelations) {
    if (!theRelation.mProperty.Equals(aProperty)) continue;
    // anIndex counts only the relations of this property, in text order. A null aValue is allowed
    // and turns the call into a test for existence.
    if (theCount++ == anIndex) {
      if (aValue != nullptr) *aValue = theRelation.mValue;
      return true;
    }
  }
  return false;
}

bool yrExpressionParser::Parse() {
  // Drops the results of an earlier run, so a failing parse cannot leave an old tree in use.
  mRelations.clear();
  mRoot.reset();
  mfAll = false;
  mfParsed = false;
  const char* theText = mCriteria.c_str();
  const size_t theLength = mCriteria.GetLength();
  // An embedded NUL makes strlen shorter than the stored length and is refused, so the C string
  // functions below see the whole text.
  if (theLength > kMaxCriteriaLength || strlen(theText) != theLength) return false;
  size_t thePosition = 0;
  SkipSpace(theText, theLength, thePosition);
  if (thePosition < theLength && theText[thePosition] == '*') {
    ++thePosition;
    SkipSpace(theText, theLength, thePosition);
    // "*" is valid only on its own, blanks aside. mRoot stays null in this case, which is why the
    // tree walkers' callers test mfAll first.
    mfAll = mfParsed = thePosition == theLength;
    return mfAll;
  }
  std::unique_ptr<Node> theRoot = ParseOr(thePosition, 0);
  if (theRoot) SkipSpace(theText, theLength, thePosition);
  if (!theRoot || thePosition != theLength) {
    // Relations read before the error are already in the list and must go, or the getters would
    // report parts of a refused text. Leftover text, such as an unmatched ")", also ends here.
    mRelations.clear();
    return false;
  }
  mRoot = std::move(theRoot);
  mfParsed = true;
  return true;
}

// Whether a keyword ("and", "or") begins at the next token: after blanks, a letter run of exactly that
// word (ASCII case ignored) followed by a blank or "(".
bool yrExpressionParser::NextKeyword(size_t aPosition, const char* aKeyword, size_t* anEnd) const {
  const char* theText = mCriteria.c_str();
  const size_t theLength = mCriteria.GetLength();
  // aPosition is a copy, so looking ahead does not move the caller; it advances only by taking
  // over anEnd.
  SkipSpace(theText, theLength, aPosition);
  const yrCString theWord = Word(theText, theLength, aPosition);
  if (strcasecmp(theWord.c_str(), aKeyword) != 0) return false;
  // End of text after the keyword is accepted here; the caller then fails because no operand
  // follows.
  if (aPosition < theLength && theText[aPosition] != '(' && !IsSpace(theText[aPosition])) return false;
  *anEnd = aPosition;
  return true;
}

// Parts of an "or" come from ParseAnd, so "and" binds tighter: a or b and c is read as a or (b and
// c). A single part is returned as it is, so a group node has at least two children.
std::unique_ptr<yrExpressionParser::Node> yrExpressionParser::ParseOr(size_t& aPosition, int aDepth) {
  std::unique_ptr<Node> theFirst = ParseAnd(aPosition, aDepth);
  if (!theFirst) return nullptr;
  size_t theNext = 0;
  if (!NextKeyword(aPosition, "or", &theNext)) return theFirst;
  auto theGroup = std::make_unique<Node>();
  theGroup->mfAnd = false;
  auto theAdd = [&](std::unique_ptr<Node> aChild) {
    // Parentheses around an "or" inside an "or" change nothing: one flat list.
    if (!aChild->mfRelation && !aChild->mfAnd)
      for (auto& theChild : aChild->mChildren) theGroup->mChildren.push_back(std::move(theChild));
    else
      theGroup->mChildren.push_back(std::move(aChild));
  };
  theAdd(std::move(theFirst));
  // Finds the first "or" again, since the test above did not move aPosition.
  while (NextKeyword(aPosition, "or", &theNext)) {
    aPosition = theNext;
    std::unique_ptr<Node> theChild = ParseAnd(aPosition, aDepth);
    if (!theChild) return nullptr;
    theAdd(std::move(theChild));
  }
  return theGroup;
}

std::unique_ptr<yrExpressionParser::Node> yrExpressionParser::ParseAnd(size_t& aPosition, int aDepth) {
  std::unique_ptr<Node> theFirst = ParsePrimary(aPosition, aDepth);
  if (!theFirst) return nullptr;
  size_t theNext = 0;
  if (!NextKeyword(aPosition, "and", &theNext)) return theFirst;
  auto theGroup = std::make_unique<Node>();
  theGroup->mfAnd = true;
  // Same flattening as in ParseOr, for "and": a and (b and c) becomes one node with three
  // children. One level is enough because inner groups were flattened when built. An "or" group
  // stays nested, as its parentheses matter.
  auto theAdd = [&](std::unique_ptr<Node> aChild) {
    if (!aChild->mfRelation && aChild->mfAnd)
      for (auto& theChild : aChild->mChildren) theGroup->mChildren.push_back(std::move(theChild));
    else
      theGroup->mChildren.push_back(std::move(aChild));
  };
  theAdd(std::move(theFirst));
  while (NextKeyword(aPosition, "and", &theNext)) {
    aPosition = theNext;
    std::unique_ptr<Node> theChild = ParsePrimary(aPosition, aDepth);
    if (!theChild) return nullptr;
    theAdd(std::move(theChild));
  }
  return theGroup;
}

std::unique_ptr<yrExpressionParser::Node> yrExpressionParser::ParsePrimary(size_t& aPosition, int aDepth) {
  const char* theText = mCriteria.c_str();
  const size_t theLength = mCriteria.GetLength();
  SkipSpace(theText, theLength, aPosition);
  if (aPosition < theLength && theText[aPosition] == '(') {
    // aDepth counts open parentheses, which bounds the recursion for any input text.
    if (aDepth >= kMaxDepth) return nullptr;
    ++aPosition;
    std::unique_ptr<Node> theInner = ParseOr(aPosition, aDepth + 1);
    if (!theInner) return nullptr;
    SkipSpace(theText, theLength, aPosition);
    if (aPosition >= theLength || theText[aPosition] != ')') return nullptr;
    ++aPosition;
    return theInner;
  }
  if (!ParseRelation(aPosition)) return nullptr;
  auto theNode = std::make_unique<Node>();
  theNode->mfRelation = true;
  // ParseRelation appends on success, so the last entry is the relation just read.
  theNode->mRelation = mRelations.size() - 1;
  return theNode;
}

bool yrExpressionParser::ParseRelation(size_t& aPosition) {
  const char* theText = mCriteria.c_str();
  const size_t theLength = mCriteria.GetLength();
  Relation theRelation;

  const size_t theStart = aPosition;
  while (aPosition < theLength && !EndsName(theText[aPosition])) ++aPosition;
  // An empty name also catches a missing operand, such as "()" or a keyword with nothing after it.
  if (aPosition == theStart) return false;
  theRelation.mProperty = yrCString(theText + theStart, aPosition - theStart);
  const size_t theSpaceBefore = SkipSpace(theText, theLength, aPosition);

  bool theFound = false;
  // Symbols need no blanks around them, so a="1" and a = "1" read the same.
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
    // A word operator stands between blanks.
    if (theSpaceBefore == 0) return false;
    const yrCString theWord = Word(theText, theLength, aPosition);
    for (const OperatorName& theName : kWords)
      if (strcasecmp(theName.mText, theWord.c_str()) == 0) {
        theRelation.mOperator = theName.mOperator;
        theRelation.mOperatorText = theName.mText;
        theFound = true;
        break;
      }
    // A blank must follow the word operator as well, so contains"x" is refused.
    if (!theFound || SkipSpace(theText, theLength, aPosition) == 0) return false;
  } else {
    SkipSpace(theText, theLength, aPosition);
  }

  // "exists" takes a bare word, not a quoted value. It is stored in lower case whatever the
  // input's case, since the Match methods compare it exactly.
  if (theRelation.mOperator == kyrExpr_Exists) {
    const yrCString theWord = Word(theText, theLength, aPosition);
    if (strcasecmp(theWord.c_str(), "true") == 0)
      theRelation.mValue = "true";
    else if (strcasecmp(theWord.c_str(), "false") == 0)
      theRelation.mValue = "false";
    else
      return false;
    // The word must end here: "true)" is fine, "true1" is not.
    if (aPosition < theLength && !EndsName(theText[aPosition])) return false;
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
      // \" and \\ are the escapes; any other backslash stands for itself.
      if (theChar == '\\' && aPosition < theLength && (theText[aPosition] == '"' || theText[aPosition] == '\\')) {
        // Takes the escaped character alone and steps past it, so an escaped quote does not close
        // the value: "a\"b" yields a"b.
        theRelation.mValue += theText[aPosition++];
        continue;
      }
      theRelation.mValue += theChar;
    }
    if (!theClosed) return false;
  }

  // The hooks are asked only once the syntax has passed.
  theRelation.mPropertyID = GetPropertyID(theRelation.mProperty);
  if (theRelation.mPropertyID < 0 || !OperandSupported(theRelation.mOperatorText.c_str()) ||
      !OperandSupportedForProperty(theRelation.mOperator, theRelation.mPropertyID))
    return false;
  // Appended last, after every check, which ParsePrimary relies on for its index.
  mRelations.push_back(theRelation);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Evaluation and comparison

bool yrExpressionParser::Evaluate(yrSearchExpressionEvaluator* anEvaluator) {
  if (!mfParsed || anEvaluator == nullptr) return false;
  // "*" has no tree and matches without asking the evaluator.
  if (mfAll) return true;
  return EvaluateNode(mRoot.get(), anEvaluator, 0);
}

bool yrExpressionParser::EvaluateNode(const Node* aNode, yrSearchExpressionEvaluator* anEvaluator, int aDepth) {
  // The limit fits the deepest tree the parser builds: each parenthesis level from 0 to kMaxDepth
  // can add one "or" and one "and" node, which puts a leaf at depth 2 * kMaxDepth + 2 at most.
  if (aNode == nullptr || aDepth > 2 * kMaxDepth + 2) return false;
  if (aNode->mfRelation) return aNode->mRelation < mRelations.size() && anEvaluator->Evaluate(&mRelations[aNode->mRelation]);
  for (const auto& theChild : aNode->mChildren) {
    const bool theValue = EvaluateNode(theChild.get(), anEvaluator, aDepth + 1);
    // Stops at the first child that decides the group, so the evaluator may not see the later
    // relations.
    if (aNode->mfAnd && !theValue) return false;
    if (!aNode->mfAnd && theValue) return true;
  }
  // No child decided: for "and" all were true, for "or" all were false, and mfAnd is the answer to
  // both.
  return aNode->mfAnd;
}

// Tests one relation by its position in the list, apart from the and/or structure around it.
bool yrExpressionParser::EvaluateRelation(size_t anIndex, yrSearchExpressionEvaluator* anEvaluator) {
  if (!mfParsed || anEvaluator == nullptr || anIndex >= mRelations.size()) return false;
  return anEvaluator->Evaluate(&mRelations[anIndex]);
}

yrExpressionCondition yrExpressionParser::Fold(const TermFunction& aTerm, const char* anAnd, const char* anOr) const {
  if (!mfParsed) return yrExpressionCondition::Constant(false);
  if (mfAll) return yrExpressionCondition::Constant(true);
  return FoldNode(mRoot.get(), aTerm, anAnd, anOr, 0);
}

yrExpressionCondition yrExpressionParser::FoldNode(const Node* aNode, const TermFunction& aTerm, const char* anAnd,
                                                   const char* anOr, int aDepth) const {
  if (aNode == nullptr || aDepth > 2 * kMaxDepth + 2) return yrExpressionCondition::Constant(false);
  if (aNode->mfRelation)
    return aNode->mRelation < mRelations.size() ? aTerm(aNode->mRelation, mRelations[aNode->mRelation])
                                                : yrExpressionCondition::Constant(false);
  // "and": a false part decides, true parts drop out; "or" the other way round.
  const yrExpressionCondition::Kind theDecisive = aNode->mfAnd ? yrExpressionCondition::kFalse
                                                                : yrExpressionCondition::kTrue;
  yrCString theText;
  for (const auto& theChild : aNode->mChildren) {
    const yrExpressionCondition thePart = FoldNode(theChild.get(), aTerm, anAnd, anOr, aDepth + 1);
    // Returns at once, so aTerm is not called for the remaining children; text already gathered
    // from earlier ones is dropped.
    if (thePart.mKind == theDecisive) return thePart;
    if (thePart.mKind != yrExpressionCondition::kText) continue;
    // The joining text is inserted as given and must bring its own blanks. With " AND " and the
    // parts x, true, y the result is "(x) AND (y)"; the parentheses keep nested groups intact.
    if (!theText.IsEmpty()) theText += aNode->mfAnd ? anAnd : anOr;
    theText += "(";
    theText += thePart.mText;
    theText += ")";
  }
  // No text means that every part was neutral: all true under "and", all false under "or".
  if (theText.IsEmpty()) return yrExpressionCondition::Constant(aNode->mfAnd);
  return yrExpressionCondition::Text(theText);
}

bool yrExpressionParser::IsSameAs(const yrExpressionParser* anOther) const {
  if (anOther == nullptr || !mfParsed || !anOther->mfParsed) return false;
  // Two "*" criteria are the same; "*" against a tree is not.
  if (mfAll || anOther->mfAll) return mfAll == anOther->mfAll;
  return SameNode(mRoot.get(), this, anOther->mRoot.get(), anOther, 0);
}

// Each leaf index is valid only in its own parser's list, so both parsers travel along. Children
// are compared in order: a and b differs from b and a.
bool yrExpressionParser::SameNode(const Node* aNode, const yrExpressionParser* aParser, const Node* anOtherNode,
                                  const yrExpressionParser* anOther, int aDepth) {
  if (aNode == nullptr || anOtherNode == nullptr || aDepth > 2 * kMaxDepth + 2) return false;
  if (aNode->mfRelation != anOtherNode->mfRelation) return false;
  if (aNode->mfRelation) {
    if (aNode->mRelation >= aParser->mRelations.size() || anOtherNode->mRelation >= anOther->mRelations.size())
      return false;
    const Relation& r = aParser->mRelations[aNode->mRelation];
    const Relation& o = anOther->mRelations[anOtherNode->mRelation];
    // A value of "*" in anOther accepts any value here, so anOther can serve as a pattern. This
    // works in one direction only, and swapping the two parsers can change the answer.
    return r.mProperty == o.mProperty && r.mOperator == o.mOperator && (o.mValue == "*" || r.mValue == o.mValue);
  }
  if (aNode->mfAnd != anOtherNode->mfAnd || aNode->mChildren.size() != anOtherNode->mChildren.size()) return false;
  for (size_t i = 0; i < aNode->mChildren.size(); ++i)
    if (!SameNode(aNode->mChildren[i].get(), aParser, anOtherNode->mChildren[i].get(), anOther, aDepth + 1))
      return false;
  return true;
}
