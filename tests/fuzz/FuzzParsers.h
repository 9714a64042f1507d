// The scanner's parser manager as the media targets build it: the standard parsers, then the readers a
// target offers every input to. Made once and kept for the process.
#pragma once

#include <initializer_list>

#include "yrMediaParserManager.h"

namespace fuzz {

inline yrMediaParserManager* NewParserManager(std::initializer_list<yrMediaParser*> aParsers) {
  yrMediaParserManager* theManager = new yrMediaParserManager(nullptr);
  theManager->AddStandardParsers(yrMediaParserManager::kAllParsersEverytime);
  for (yrMediaParser* theParser : aParsers) theManager->Add(theParser);
  return theManager;
}

}  // namespace fuzz
