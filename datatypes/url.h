// url!: uniform resource locators, their percent-encoding and the way they
// reach HTTP and ports.
#pragma once
#include <cstdint>

#include "model/actions.h"
#include "runtime/cell.h"

namespace url {

// The encoding modes of percent_encode: the URL table (kept: letters,
// digits and ! # $ & ' ( ) * + , - . / : = ? @ _ ~) or only the unreserved
// characters (letters, digits and - . _ ~).
constexpr int32_t MODE_URL = 0;
constexpr int32_t MODE_UNRESERVED = 254;

// Whether the byte (below 128) is written as it is by the URL table.
bool url_char_q(uint32_t byte);

// Appends the source's text from its index as UTF-8 to the target, each byte
// as it is or as "%" and two upper-case hexadecimal digits.
void percent_encode(const Cell* source, Cell* target, int32_t mode);
// Appends the source's text to the target with its escapes decoded; a
// multi-byte UTF-8 sequence must be escaped whole to be decoded (an invalid
// one raises access invalid-utf8), else the escape stays as it is. With
// `invalid`, an invalid sequence sets it and ends the decoding instead of
// raising. With `keep_reserved` (a url!'s own text), the escapes of the
// reserved characters (: / ? # [ ] @ ! $ & ' ( ) * + , ; = and %) and of
// bytes that are not part of a valid UTF-8 sequence stay as they are, and
// an invalid sequence without `invalid` stays escaped instead of raising.
// With `raw_bytes` (a file!'s text) an escaped byte that starts no valid
// UTF-8 sequence is kept as the byte itself (file::RAW_BYTE_BASE plus the
// byte), the form a name from the system that is no UTF-8 takes.
void percent_decode(const Cell* source, Cell* target, bool* invalid = nullptr, bool keep_reserved = false,
                    bool raw_bytes = false);

// Whether the UTF-8 bytes, as they stand, are one url! literal (installed by
// the lexer); mold asks before it writes a url's scheme unescaped.
extern bool (*literal_q_hook)(const uint8_t* start, const uint8_t* end);

// The HTTP requester (method word, url, headers, data, binary?, lines?,
// info?) -> its answer, or null for no answer. Installed by the HTTP layer;
// while it is missing every HTTP request fails with access no-connect.
extern Cell* (*http_request)(Cell* method, Cell* url, Cell* headers, Cell* data, bool binary,
                             bool lines, bool info);

ZEM_ACTION_DECL(make);
ZEM_ACTION_DECL(to);
ZEM_ACTION_DECL(mold);
ZEM_ACTION_DECL(eval_path);
ZEM_ACTION_DECL(open);
ZEM_ACTION_DECL(read);
ZEM_ACTION_DECL(write);


}  // namespace url
