#pragma once
// What a decoder says about a damaged payload. Both decoders raise the same
// EPayloadError for the same damage, at the same payload offset (header
// included), so either can stand in for the other.

namespace payload {

// A token (or the flag byte before it) needs bytes past packed_size.
inline constexpr char DamageInputEnded[] = "入力が途中で終わっています";
// A match reaches before the first byte of the output.
inline constexpr char DamageDistance[] = "参照位置が出力の先頭より前です";
// A header size, or the output of an overshooting last token, is 2^31 or more.
inline constexpr char DamageSize[] = "サイズが大きすぎます";

// Payload offsets of the header fields named in a size error.
inline constexpr long long PackedSizeOffset = 4;
inline constexpr long long UnpackedSizeOffset = 8;

}  // namespace payload
