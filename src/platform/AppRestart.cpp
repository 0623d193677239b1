#include "platform/AppRestart.h"

#include <QFile>
#include <QLoggingCategory>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

Q_LOGGING_CATEGORY(lcRestart, "digital.ozr.brevanto.mac.restart")

namespace AppRestart {

namespace {
QString &target()
{
    static QString file;
    return file;
}
}

void request(const QString &appFile)
{
    target() = appFile;
}

bool isRequested()
{
    return !target().isEmpty();
}

void execIfRequested(char *argv[])
{
    if (!isRequested())
        return;
    const QByteArray file = QFile::encodeName(target());
    std::vector<char *> arguments;
    arguments.push_back(const_cast<char *>(file.constData()));
    for (int i = 1; argv && argv[i]; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    ::execv(file.constData(), arguments.data());
    qCCritical(lcRestart).noquote() << "the updated app could not be started:" << std::strerror(errno);
}

}
