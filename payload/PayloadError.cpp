#include "payload/PayloadError.h"

#include <string>

namespace payload {

const char* DamageText(DamageKind kind) noexcept {
    switch (kind) {
    case DamageKind::InputEnded:
        return "入力が途中で終わっています";
    case DamageKind::Distance:
        return "参照位置が出力の先頭より前です";
    case DamageKind::Size:
        return "サイズが大きすぎます";
    case DamageKind::Length:
        return "展開したサイズがヘッダーと一致しません";
    case DamageKind::Checksum:
        return "展開したデータの CRC-32 がヘッダーと一致しません";
    case DamageKind::TrailingBytes:
        return "最後のトークンの後に余分なバイトがあります";
    case DamageKind::ProgramEmpty:
        return "展開したデータが空で、プログラムではありません";
    case DamageKind::ProgramNoMz:
        return "展開したデータが MZ で始まらず、プログラムではありません";
    case DamageKind::ProgramShortDosHeader:
        return "展開したデータが DOS ヘッダーの 64 バイトより短く、プログラムではありません";
    case DamageKind::ProgramPeOutside:
        return "DOS ヘッダーの示す PE ヘッダーが展開したデータの外にあり、プログラムではありません";
    case DamageKind::ProgramNoPeSignature:
        return "DOS ヘッダーの示す位置に PE シグネチャがなく、プログラムではありません";
    case DamageKind::ProgramDll:
        return "展開したデータは DLL で、プログラムではありません";
    case DamageKind::ProgramNotExecutable:
        return "展開したデータが実行可能なイメージと示されておらず、プログラムではありません";
    case DamageKind::PatchBase:
        return "差分が元のファイルの範囲外を指しています";
    case DamageKind::PatchTarget:
        return "差分が更新後のサイズを超えています";
    case DamageKind::PatchNumber:
        return "差分の数値が不正です";
    case DamageKind::PatchEnded:
        return "差分が途中で終わっています";
    case DamageKind::PatchTrailing:
        return "差分の後に余分なデータがあります";
    case DamageKind::PatchVersion:
        return "この形式の差分には対応していません";
    case DamageKind::PatchWrongBase:
        return "差分の元になるファイルが違います";
    case DamageKind::SeveralLanguages:
        return "EXE リソースが複数の言語にあります";
    }
    return "";
}

}  // namespace payload

EPayloadError::EPayloadError(payload::DamageKind kind, long long offset)
    : Exception("更新データが壊れています（オフセット " + std::to_string(offset) +
                "）: " + payload::DamageText(kind)),
      kind_(kind),
      offset_(offset) {}
