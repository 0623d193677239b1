#pragma once

#include <QString>
#include <QStringView>

// A text with a count, in the interface language and by that language's plural
// rules. The English text is the key and, like every translation, an ICU
// message with the count as argument 0:
//   "{0, plural, one {# chunk waiting} other {# chunks waiting}}"
// A message that does not parse falls back to the English one.
QString countText(QStringView english, qint64 count);

// The plural category of `count` in a language ("one", "few", "many", "other",
// ...), by the same rules.
QString pluralCategory(const QString &languageCode, qint64 count);
