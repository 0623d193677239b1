#pragma once

#include <QString>
#include <QStringView>
#include <optional>

// One complete chunk file of a recording: "take-<take>-<seq>.aac" in the
// recording's folder. While the chunk writer fills it, the file carries the same
// name plus ".part"; readers only ever count final names.
struct ChunkFile
{
    int take = 0;
    int seq = 0;
    QString path;

    static inline const QString partSuffix = QStringLiteral(".part");

    // "take-0-0.aac": decimal numbers without leading zeros.
    static QString fileName(int take, int seq);

    // A chunk file in folder when name is a final chunk name: "take-", a
    // non-negative decimal take, "-", a non-negative decimal seq, ".aac".
    // Signs, other dots, and numbers beyond int are refused.
    static std::optional<ChunkFile> parse(QStringView name, const QString &folder);

    friend bool operator==(const ChunkFile &, const ChunkFile &) = default;
};
