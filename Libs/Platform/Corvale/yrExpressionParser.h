// Parser of UPnP search criteria ("*", or relations joined by "and"/"or" with parentheses):
//   criteria ::= "*" | or-expr          or-expr ::= and-expr ("or" and-expr)*
//   and-expr ::= primary ("and" primary)*   primary ::= "(" or-expr ")" | relation
//   relation ::= property op "quoted value" | property exists true|false
//   op       ::= = != < <= > >= contains doesNotContain derivedfrom startsWith like
// Word operators and the keywords ignore ASCII case and are kept in one canonical spelling, so the
// operator checks see "like" however the client wrote it. Parse() checks the grammar and asks the
// subclass, for every relation, whether its property is known (GetPropertyID >= 0), its operator
// accepted (OperandSupported) and the pair allowed (OperandSupportedForProperty); any refusal makes
// Parse() false. Criteria come from the network: longer than 32 KB or nested deeper than 64
// parentheses are refused, and nothing recurses deeper than that.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <vector>

#include "yrCString.h"

enum yrExpressionOperator {
  kyrExpr_Equal,
  kyrExpr_NotEqual,
  kyrExpr_Less,
  kyrExpr_LessOrEqual,
  kyrExpr_Greater,
  kyrExpr_GreaterOrEqual,
  kyrExpr_Contains,
  kyrExpr_DoesNotContain,
  kyrExpr_DerivedFrom,
  kyrExpr_StartsWith,
  kyrExpr_Like,
  kyrExpr_Exists,
};

constexpr int kyrPropertyID_Invalid = -1;

// One relation of the criteria, and the matching of a candidate value against it.
struct yrRelExpression {
  enum DoubleState { kDouble_NotYet, kDouble_Converted, kDouble_Invalid };

  yrCString mProperty;
  int mPropertyID = kyrPropertyID_Invalid;
  yrExpressionOperator mOperator = kyrExpr_Equal;
  yrCString mOperatorText;  // canonical spelling
  yrCString mValue;         // unescaped; "true"/"false" for exists
  // The value as a number (a date as a Julian day), converted once by whoever evaluates it.
  DoubleState mDoubleState = kDouble_NotYet;
  double mDoubleValue = 0.0;

  // Text: whole value, substring, prefix, class derivation and byte order, ASCII case folded.
  bool MatchString(const char* aValue) const;
  // The relation's value read as a signed 64-bit decimal; false when it is none.
  bool MatchInt(int64_t aValue) const;
  // Against mDoubleValue; before any conversion the value is read as a plain number.
  bool MatchDouble(double aValue);
};

// A condition made from the criteria (for instance an SQL test): always false, always true, or a text.
struct yrExpressionCondition {
  enum Kind { kFalse, kTrue, kText };
  Kind mKind = kTrue;
  yrCString mText;
  static yrExpressionCondition Constant(bool aValue) { return {aValue ? kTrue : kFalse, yrCString()}; }
  static yrExpressionCondition Text(const yrCString& aText) { return {kText, aText}; }
};

// Decides each relation for one candidate.
class yrSearchExpressionEvaluator {
public:
  virtual ~yrSearchExpressionEvaluator() = default;
  virtual bool Evaluate(yrRelExpression* aRelation) = 0;
};

class yrExpressionParser {
public:
  using Relation = yrRelExpression;
  static constexpr size_t kMaxCriteriaLength = 32 * 1024;
  static constexpr int kMaxDepth = 64;

  explicit yrExpressionParser(const yrCString& aCriteria);
  virtual ~yrExpressionParser();
  yrExpressionParser(const yrExpressionParser&) = delete;
  yrExpressionParser& operator=(const yrExpressionParser&) = delete;

  // True when the whole criteria text is well formed and every relation is accepted.
  virtual bool Parse();
  // The number of a property name; negative refuses it. Base: 0 for every name.
  virtual int GetPropertyID(const yrCString& aName);
  // Whether an operator text (canonical spelling) is accepted at all. Base: every one.
  virtual bool OperandSupported(const char* anOperand);
  // Whether the operator (a yrExpressionOperator) is accepted for that property. Base: always.
  virtual bool OperandSupportedForProperty(int anOperator, int aPropertyID);

  const yrCString& GetCriteria() const { return mCriteria; }
  // After a successful Parse: "*" (every object) or the relations.
  bool IsAll() const { return mfAll; }
  const std::vector<Relation>& GetRelations() const { return mRelations; }
  // The property names used, each once in order of first appearance, each followed by ",".
  yrCString GetSearchCriteriaList() const;
  // The value of the anIndex-th relation (text order) on exactly that property.
  bool GetRelExpressionValue(const char* aProperty, unsigned anIndex, yrCString* aValue) const;
  // Same structure (parentheses and nesting of one kind ignored), same properties, operators and
  // values; a value "*" in anOther stands for any value.
  bool IsSameAs(const yrExpressionParser* anOther) const;
  // The truth of the parsed criteria for one candidate; false when nothing was parsed.
  bool Evaluate(yrSearchExpressionEvaluator* anEvaluator);
  // One relation (by its index in GetRelations) decided by the evaluator; false for a bad index.
  bool EvaluateRelation(size_t anIndex, yrSearchExpressionEvaluator* anEvaluator);
  // The criteria as one condition: each relation's condition from aTerm, the groups joined with
  // anAnd / anOr (each part in parentheses), constants folded ("a and false" is false, "a or true" is
  // true). "*" is true; nothing parsed is false.
  using TermFunction = std::function<yrExpressionCondition(size_t anIndex, const Relation& aRelation)>;
  yrExpressionCondition Fold(const TermFunction& aTerm, const char* anAnd, const char* anOr) const;

private:
  struct Node {
    bool mfRelation = false;
    bool mfAnd = false;  // for a group: and (else or)
    size_t mRelation = 0;
    std::vector<std::unique_ptr<Node>> mChildren;
  };

  std::unique_ptr<Node> ParseOr(size_t& aPosition, int aDepth);
  std::unique_ptr<Node> ParseAnd(size_t& aPosition, int aDepth);
  std::unique_ptr<Node> ParsePrimary(size_t& aPosition, int aDepth);
  bool ParseRelation(size_t& aPosition);
  bool NextKeyword(size_t aPosition, const char* aKeyword, size_t* anEnd) const;
  bool EvaluateNode(const Node* aNode, yrSearchExpressionEvaluator* anEvaluator, int aDepth);
  yrExpressionCondition FoldNode(const Node* aNode, const TermFunction& aTerm, const char* anAnd, const char* anOr,
                                 int aDepth) const;
  static bool SameNode(const Node* aNode, const yrExpressionParser* aParser, const Node* anOtherNode,
                       const yrExpressionParser* anOther, int aDepth);

  yrCString mCriteria;
  bool mfAll = false;
  bool mfParsed = false;
  std::vector<Relation> mRelations;
  std::unique_ptr<Node> mRoot;
};
