// Base64, RC4, MD5, HMAC-MD5, settings obfuscation, UUIDs against published vectors.
#include "yrBase64.h"
#include "yrMD5.h"
#include "yrObfuscate.h"
#include "yrRC4.h"
#include "yrUUID.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Encoding takes an explicit length, while decoding fills the caller's string and reports success
// as a bool. As an example, "f" is 0x66, whose bits split into the values 25 and 32; these give
// "Zg", and two "=" complete the group of four.
TEST(yrBase64Test, Rfc4648VectorsBothWays) {
  const std::pair<const char*, const char*> theCases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& theCase : theCases) {
    EXPECT_EQ(theCase.second, yrBase64_Encode(theCase.first, strlen(theCase.first)));
    std::string theData;
    EXPECT_TRUE(yrBase64_Decode(theCase.second, theData)) << theCase.second;
    EXPECT_EQ(theCase.first, theData);
  }
  std::string theAll;
  // Index 0 holds a zero byte, so the length below has to come from size() and not from strlen.
  // 256 bytes are 85 groups of three and one byte left over, so a padded ending is covered as
  // well.
  for (int i = 0; i < 256; ++i) theAll += static_cast<char>(i);
  std::string theBack;
  ASSERT_TRUE(yrBase64_Decode(yrBase64_Encode(theAll.data(), theAll.size()).c_str(), theBack));
  EXPECT_EQ(theAll, theBack);
  // theBack still holds the 256 bytes from above; the decoded text has to replace them, not follow
  // them.
  EXPECT_TRUE(yrBase64_Decode("Zm9v\r\nYmFy", theBack));  // line breaks are skipped
  EXPECT_EQ("foobar", theBack);
}

TEST(yrBase64Test, RejectsBadInput) {
  for (const char* theBad : {"Zg=", "Zg", "Z", "Zm9v!", "Zg==Zg==", "Z===", "=Zg=", "Zm=v", "Zm9v\x80"}) {
    // Filled beforehand, so that the check for empty below proves that a failed decode clears the
    // output.
    std::string theData = "stale";
    EXPECT_FALSE(yrBase64_Decode(theBad, theData)) << theBad;
    EXPECT_TRUE(theData.empty());
  }
  std::string theData;
  // Three characters are no full group, so this fails; reading on to the terminator would find the
  // valid "Zm9v".
  EXPECT_FALSE(yrBase64_Decode("Zm9v", 3, theData));  // the length bounds the read
}

TEST(yrRC4Test, KnownVectors) {
  struct Case {
    const char* mKey;
    const char* mText;
    const char* mHex;
  };
  const Case theCases[] = {
      {"Key", "Plaintext", "bbf316e8d940af0ad3"},
      {"Wiki", "pedia", "1021bf0420"},
      {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
  };
  for (const Case& theCase : theCases) {
    // A stream cipher keeps the length, so the output needs exactly as many bytes as the text.
    std::string theOut(strlen(theCase.mText), '\0');
    ASSERT_TRUE(yrRC4_Crypt(theCase.mKey, strlen(theCase.mKey), theCase.mText, &theOut[0], theOut.size()));
    EXPECT_EQ(theCase.mHex, yrHex_Encode(theOut.data(), theOut.size()));
    // In place, and back again.
    ASSERT_TRUE(yrRC4_Crypt(theCase.mKey, strlen(theCase.mKey), &theOut[0], &theOut[0], theOut.size()));
    // The second call decrypts because RC4 xors the data with a key stream. That works only if
    // each call starts the stream afresh from the key.
    EXPECT_EQ(theCase.mText, theOut);
  }
  char theByte = 'x';
  // RC4's key setup indexes the key modulo its length, so an empty key has to be refused before
  // that.
  EXPECT_FALSE(yrRC4_Crypt("", 0, &theByte, &theByte, 1));
}

TEST(yrMD5Test, Rfc1321Vectors) {
  const std::pair<const char*, const char*> theCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& theCase : theCases) {
    EXPECT_EQ(theCase.second, yrMD5_DigestHex(theCase.first, strlen(theCase.first))) << theCase.first;
    // Fed in uneven pieces, across block borders.
    yrMD5Context theContext;
    // For the empty text the loop below does not run, and Final has to give the right digest
    // straight after Init.
    yrMD5_Init(&theContext);
    size_t theLength = strlen(theCase.first);
    // The steps grow 1, 3, 7, 15, 31, 63. The 80-byte text is cut at 1, 4, 11, 26 and 57, so its
    // last piece of 23 bytes runs over the 64-byte block border. The subtraction cannot wrap,
    // since thePos is below theLength inside the loop.
    for (size_t thePos = 0, theStep = 1; thePos < theLength; thePos += theStep, theStep = theStep * 2 + 1)
      yrMD5_Update(&theContext, theCase.first + thePos, std::min(theStep, theLength - thePos));
    uint8_t theDigest[kyrMD5_DigestSize];
    yrMD5_Final(&theContext, theDigest);
    EXPECT_EQ(theCase.second, yrHex_Encode(theDigest, sizeof theDigest)) << theCase.first;
  }
}

TEST(yrMD5Test, HmacRfc2104And2202Vectors) {
  struct Case {
    std::string mKey;
    std::string mData;
    const char* mHex;
  };
  // The 80-byte key is longer than MD5's 64-byte block, so HMAC first replaces it by its 16-byte
  // digest; the shorter keys are padded with zeros instead.
  const Case theCases[] = {
      {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
  };
  for (const Case& theCase : theCases)
    EXPECT_EQ(theCase.mHex, yrHMACMD5_Hex(theCase.mKey.data(), theCase.mKey.size(), theCase.mData.data(),
                                          theCase.mData.size()));
}

TEST(yrObfuscateTest, PinnedVectorsAndRoundTrip) {
  // Text encoded under one key does not decode under another, so a changed key would break the
  // fixed strings below.
  EXPECT_EQ(14u, strlen(kyrObfuscate_Key));
  // Computed once with an independent RC4 and Base64.
  EXPECT_EQ("2O42yg==", yrObfuscate_Encode("1234"));
  EXPECT_EQ("3u80yw==", yrObfuscate_Encode("7315"));
  EXPECT_EQ("", yrObfuscate_Encode(""));
  yrCString theClear;
  EXPECT_TRUE(yrObfuscate_Decode("2O42yg==", theClear));
  EXPECT_EQ("1234", theClear);
  EXPECT_TRUE(yrObfuscate_Decode(yrObfuscate_Encode("a longer secret, with commas").c_str(), theClear));
  EXPECT_EQ("a longer secret, with commas", theClear);
  EXPECT_FALSE(yrObfuscate_Decode("not base64!", theClear));
  // The failed decode must not leave the text of the previous call behind.
  EXPECT_TRUE(theClear.IsEmpty());
}

TEST(yrUUIDTest, VersionFourAndUnique) {
  std::set<std::string> theSeen;
  for (int i = 0; i < 100; ++i) {
    yrCString theUUID = yrUUID_New();
    ASSERT_TRUE(yrUUID_IsValid(theUUID.c_str())) << theUUID.c_str();
    // Index 14 is the first digit of the third group, which holds the version. Index 19 opens the
    // fourth group, where the variant bits 10xx leave only 8, 9, a or b.
    EXPECT_EQ('4', theUUID[14]);
    EXPECT_NE(yrCString::npos, yrCString("89ab").Find(theUUID[19]));
    // insert() reports false in second for a value already in the set, which is how a repeated
    // UUID shows up.
    EXPECT_TRUE(theSeen.insert(theUUID.str()).second);
  }
  EXPECT_TRUE(yrUUID_IsValid("BEAB8045-b05f-4afb-9b62-0e52efd3e3b7"));
  // Empty, one digit short, one digit too long, an underscore in place of a hyphen, and a "g" that
  // is no hex digit.
  for (const char* theBad : {"", "beab8045-b05f-4afb-9b62-0e52efd3e3b", "beab8045-b05f-4afb-9b62-0e52efd3e3b77",
                             "beab8045_b05f-4afb-9b62-0e52efd3e3b7", "geab8045-b05f-4afb-9b62-0e52efd3e3b7"})
    EXPECT_FALSE(yrUUID_IsValid(theBad)) << theBad;
}

}  // namespace
