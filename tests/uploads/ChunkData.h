#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include "uploads/Adts.h"

// Small valid ADTS data for chunk files: frames of a dummy payload. The queue
// only cares that frames are whole; no decoder ever reads these.
inline QByteArray adtsFrames(int frames, int payloadBytes = 40, char fill = 'a')
{
    QByteArray data;
    for (int i = 0; i < frames; ++i) {
        const auto header = Adts::header(Adts::frequencyIndex(48000), 1, payloadBytes);
        data.append(reinterpret_cast<const char *>(header.data()), Adts::headerSize);
        data.append(QByteArray(payloadBytes, char(fill + i % 20)));
    }
    return data;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
