// A stream with no data that carries a redirect target: the streaming agent answers it with 302 Found,
// or 307 Temporary Redirect for a "file://" target, a Location header and no body.
#pragma once

#include "yrStream.h"

class yrHTTPRedirectStream : public yrStream {
public:
  yrHTTPRedirectStream(const yrCString& aURI, const yrCString& aMimeType);

  const char* GetID() const override { return "httpredirect"; }
  yruint64 GetStreamSize() const override { return 0; }
  yruint64 GetStreamPosition() const override { return 0; }
  yrCString GetMimeType() const override { return mMimeType; }
  void SignalInterrupted() override { mfInterrupted.store(true); }
  yrStreamingStatus SeekBytes(yruint64 aPosition) override;
  yrStreamingStatus PullGet(uint8_t* aBuffer, uint32_t* aSize, bool afExact) override;
  yrStreamingStatus PullTake(uint8_t** aBuffer, uint32_t* aSize, bool afExact) override;
  yrStreamingStatus PullRelease(uint8_t* aBuffer, uint32_t aSize) override;

  const yrCString& GetURI() const { return mRedirectURI; }
  bool IsRedirectLocal() const { return mfRedirectLocal; }

private:
  size_t mLength = 0;  // kept for symmetry with other streams; no operation reads it
  bool mfRedirectLocal;
  yrCString mRedirectURI;
};
