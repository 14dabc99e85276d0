#include "Module.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace corvane {

void* moduleEntry(const char* file, const char* entry)
{
    // Found from the program's own folder, never through the loader's search path, so that no
    // other file can stand in for it.
    const QString dir = QCoreApplication::applicationDirPath();
    const QString name = QString::fromUtf8(file);
    const QString installed = dir + QStringLiteral("/" CORVANE_MODULES_RELATIVE);
    QString error;
    for (const QString& path : {installed + u'/' + name, dir + u'/' + name}) {
        if (!QFile::exists(path))
            continue;
        void* module = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            error = QString::fromLocal8Bit(dlerror());
            break;
        }
        if (void* found = dlsym(module, entry))
            return found;
        error = path + QStringLiteral(": not a module of this program");
        break;
    }
    if (error.isEmpty())
        error = name + QStringLiteral(" is missing from ") + installed;
    std::fprintf(stderr, "corvane: %s. Reinstall Corvane.\n", qPrintable(error));
    std::exit(1);
}

} // namespace corvane
