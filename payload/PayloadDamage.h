#pragma once
// What a decoder says about a damaged payload. Both decoders raise the same
// EPayloadError for the same damage, at the same payload offset (header
// included), so either can stand in for the other. The last two are the
// verified unpacking's (VerifiedUnpack.h).

namespace payload {

// A token (or the flag byte before it) needs bytes past packed_size.
inline constexpr char DamageInputEnded[] = "入力が途中で終わっています";
// A match reaches before the first byte of the output.
inline constexpr char DamageDistance[] = "参照位置が出力の先頭より前です";
// A header size, or the output of an overshooting last token, is 2^31 or more.
inline constexpr char DamageSize[] = "サイズが大きすぎます";

// The output differs in length from the header's unpacked_size.
inline constexpr char DamageLength[] = "展開したサイズがヘッダーと一致しません";
// The output's CRC-32 differs from the one in the header.
inline constexpr char DamageChecksum[] = "展開したデータの CRC-32 がヘッダーと一致しません";

// Payload offsets of the header fields named in a size or checksum error.
inline constexpr long long PackedSizeOffset = 4;
inline constexpr long long UnpackedSizeOffset = 8;
inline constexpr long long CrcOffset = 12;

}  // namespace payload
