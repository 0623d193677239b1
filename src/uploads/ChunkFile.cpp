#include "uploads/ChunkFile.h"

#include <limits>

namespace {

// Digits only, without leading zeros: a sign, a space or an empty piece is not
// a number here.
std::optional<int> parseNumber(QStringView text)
{
    if (text.isEmpty() || text.size() > 10)
        return std::nullopt;
    // One spelling per number: "01" and "1" would be two files of one chunk.
    if (text.size() > 1 && text.front() == u'0')
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}

}

QString ChunkFile::fileName(int take, int seq)
{
    return QStringLiteral("take-%1-%2.aac").arg(take).arg(seq);
}

std::optional<ChunkFile> ChunkFile::parse(QStringView name, const QString &folder)
{
    static constexpr QStringView prefix = u"take-";
    static constexpr QStringView suffix = u".aac";
    if (!name.startsWith(prefix) || !name.endsWith(suffix))
        return std::nullopt;
    const QStringView numbers = name.sliced(prefix.size(), name.size() - prefix.size() - suffix.size());
    const qsizetype dash = numbers.indexOf(u'-');
    if (dash < 0)
        return std::nullopt;
    const auto take = parseNumber(numbers.first(dash));
    const auto seq = parseNumber(numbers.sliced(dash + 1));
    if (!take || !seq)
        return std::nullopt;
    return ChunkFile{*take, *seq, folder + u'/' + name.toString()};
}
