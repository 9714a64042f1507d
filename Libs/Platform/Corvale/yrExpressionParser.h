// Parser of UPnP search criteria ("*", or relations joined by "and"/"or" with parentheses):
//   relation ::= property op "quoted value" | property exists true|false
//   op       ::= = != < <= > >= contains doesNotContain derivedfrom startsWith like
// Parse() checks the grammar and asks the subclass, for every relation, whether its property is
// known (GetPropertyID >= 0), its operator accepted (OperandSupported) and the pair allowed
// (OperandSupportedForProperty); any refusal makes Parse() false. The parsed relations are kept in
// text order. Quoted values have their \" and \\ escapes resolved.
#pragma once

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

class yrExpressionParser {
public:
  struct Relation {
    yrCString mProperty;
    int mPropertyID;
    yrExpressionOperator mOperator;
    yrCString mOperatorText;
    yrCString mValue;  // unescaped; "true"/"false" for exists
  };

  explicit yrExpressionParser(const yrCString& aCriteria);
  virtual ~yrExpressionParser();
  yrExpressionParser(const yrExpressionParser&) = delete;
  yrExpressionParser& operator=(const yrExpressionParser&) = delete;

  // True when the whole criteria text is well formed and every relation is accepted.
  virtual bool Parse();
  // The number of a property name; negative refuses it. Base: 0 for every name.
  virtual int GetPropertyID(const yrCString& aName);
  // Whether an operator text is accepted at all. Base: every one.
  virtual bool OperandSupported(const char* anOperand);
  // Whether the operator is accepted for that property. Base: always.
  virtual bool OperandSupportedForProperty(int anOperator, int aPropertyID);

  const yrCString& GetCriteria() const { return mCriteria; }
  // After a successful Parse: "*" (every object) or the relations.
  bool IsAll() const { return mfAll; }
  const std::vector<Relation>& GetRelations() const { return mRelations; }
  // The property names used, each followed by "," (in text order, repeats kept).
  yrCString GetSearchCriteriaList() const;

private:
  bool ParseExpression(size_t& aPosition, int aDepth);
  bool ParseTerm(size_t& aPosition, int aDepth);
  bool ParseRelation(size_t& aPosition);

  yrCString mCriteria;
  bool mfAll = false;
  std::vector<Relation> mRelations;
};
