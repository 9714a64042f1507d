/*
 * Vetoes one operator text by exact comparison and leaves the parsing itself to the base class; a
 * null operand passes.
 */
#include "UPnPSearchCriteriaParser.h"

#include <string.h>

UPnPSearchCriteriaParser::UPnPSearchCriteriaParser(const yrCString& aSearchCriteria)
    : yrExpressionParser(aSearchCriteria) {}

UPnPSearchCriteriaParser::~UPnPSearchCriteriaParser() = default;

bool UPnPSearchCriteriaParser::OperandSupported(const char* anOperand) {
  return anOperand == nullptr || strcmp(anOperand, "like") != 0;
}
