/*
 * Builds a parser manager in two steps, the standard parsers chosen by the options first and then
 * a fixed list of parsers, and hands its ownership to the caller.
 */
#include "DovraneParsers.h"

#include "yrMediaParserManager.h"

std::unique_ptr<yrMediaParserManager> Dovrane_NewParserManager(uint32_t anOptions) {
  std::unique_ptr<yrMediaParserManager> theManager(new yrMediaParserManager(nullptr));
  theManager->AddStandardParsers(anOptions);
  // The parsers are added in the order listed, each built with its default null environment.
  for (yrMediaParser* theParser : std::initializer_list<yrMediaParser*>{
           new JPEGParser(), new JPSParser(), new MPOParser(), new PNGParser(), new MP3Parser(), new RIFFParser(),
           new MPEGVideoParser(), new MPEGPSParser2(), new MPEGTSParser2(), new WMParser(), new GIFParser(),
           new BMPParser(), new WAVParser(), new AC3Parser(), new AACParser(), new DTSParser(), new ELFParser(),
           new EXEParser(), new ZIPParser(), new OGGParser(), new IniParser(), new MP4Parser(), new MKVParser()})
    theManager->Add(theParser);
  return theManager;
}
