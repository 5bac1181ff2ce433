#pragma once
// Internal to platform/xmldom: libxml2's converters for ISO-8859-15, built in. Through iconv the
// save of a large document in that encoding spends a tenth of its time converting; these copy
// ASCII runs as they stand and look the rest up in the code page's table.
//
// Both follow libxml2's converter contract exactly as its iconv converters do, so that the bytes
// written and read are the same: the output converter stops with -2 before a character the code
// page lacks (libxml2 then writes it as a character reference) or before bytes that are no
// UTF-8, and stops without error before a sequence cut off at the end of the input, and drops the
// tag characters (U+E0000-U+E007F). Every byte is a character of ISO-8859-15, so the input
// converter never fails.

namespace platform::xmldom::detail {

// UTF-8 to ISO-8859-15; returns the number of bytes written, or -2 (see above).
int Utf8ToLatin9(unsigned char* out, int* outlen, const unsigned char* in, int* inlen);
// ISO-8859-15 to UTF-8; returns the number of bytes written.
int Latin9ToUtf8(unsigned char* out, int* outlen, const unsigned char* in, int* inlen);

// Registers both with libxml2 under the name "ISO-8859-15" (once per process, from
// EnsureLibrary, before any document is read or written).
void RegisterLatin9();

}  // namespace platform::xmldom::detail
