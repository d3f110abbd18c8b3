#pragma once
// What a decoder says about a damaged payload. Both decoders raise the same
// EPayloadError for the same damage, at the same payload offset (header
// included), so either can stand in for the other. The length and checksum
// texts are the verified unpacking's (VerifiedUnpack.h), the program texts
// the updater's check of what it installs (ProgramImage.h).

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

// The output is not a program (ProgramVerdict, one text for each way).
inline constexpr char DamageEmpty[] = "展開したデータが空で、プログラムではありません";
inline constexpr char DamageNoMz[] = "展開したデータが MZ で始まらず、プログラムではありません";
inline constexpr char DamageShortDosHeader[] =
    "展開したデータが DOS ヘッダーの 64 バイトより短く、プログラムではありません";
inline constexpr char DamagePeOutside[] =
    "DOS ヘッダーの示す PE ヘッダーが展開したデータの外にあり、プログラムではありません";
inline constexpr char DamageNoPeSignature[] =
    "DOS ヘッダーの示す位置に PE シグネチャがなく、プログラムではありません";
inline constexpr char DamageDll[] = "展開したデータは DLL で、プログラムではありません";
inline constexpr char DamageNotExecutable[] =
    "展開したデータが実行可能なイメージと示されておらず、プログラムではありません";

// Payload offsets of the header fields named in a size or checksum error.
inline constexpr long long PackedSizeOffset = 4;
inline constexpr long long UnpackedSizeOffset = 8;
inline constexpr long long CrcOffset = 12;
// An output that is not a program is no one token's fault: the error names
// the first byte of the token stream that made it.
inline constexpr long long TokenStreamOffset = 16;

}  // namespace payload
