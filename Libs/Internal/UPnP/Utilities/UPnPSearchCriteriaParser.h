// The search criteria parser of the device stack: the base expression parser with the one operator
// this server refuses, "like". The server library exports it: the content plug-in's search parser
// derives from it (and is deleted through it, hence the virtual destructor) and binds to the server's
// when the plug-in is loaded.
#pragma once

#include "yrExpressionParser.h"

class __attribute__((visibility("default"))) UPnPSearchCriteriaParser : public yrExpressionParser {
public:
  explicit UPnPSearchCriteriaParser(const yrCString& aSearchCriteria);
  ~UPnPSearchCriteriaParser() override;

  // False for exactly "like" (case matters), true for every other operator text.
  bool OperandSupported(const char* anOperand) override;
};
