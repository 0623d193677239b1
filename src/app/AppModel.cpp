#include "app/AppModel.h"

#include "platform/UserDefaults.h"

namespace {
const QString recordingLanguageKey = QStringLiteral("recordingLanguage");
}

AppModel::AppModel(QObject *parent)
    : QObject(parent)
{
}

QString AppModel::recordingLanguage() const
{
    return UserDefaults::stringValue(recordingLanguageKey, QStringLiteral("auto"));
}

void AppModel::setRecordingLanguage(const QString &code)
{
    if (code == recordingLanguage())
        return;
    UserDefaults::setValue(recordingLanguageKey, code);
    emit recordingLanguageChanged();
}
