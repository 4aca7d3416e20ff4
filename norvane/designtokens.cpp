/*
 * Tries a list of directories in order until one yields a token library with the entry point, then
 * pairs that function with a theme name in a DesignTokens, which queries it on each role() call.
 * The list is either the override held in one function-local static or a default computed afresh
 * at each call. A changed override affects later look-ups only, since an existing DesignTokens
 * keeps the function pointer it was given.
 */
#include "norvane/designtokens.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <dlfcn.h>

namespace norvane {

namespace {

std::optional<QStringList> &searchPathOverride()
{
    // No value means the default path, while a held empty list is still an override and makes the
    // look-up find nothing.
    static std::optional<QStringList> path;
    return path;
}

// The directory of the shared library that holds this code.
QString coreLibraryDirectory()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&findDesignTokenFunction), &info) == 0 || !info.dli_fname)
        return QString();
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
}

} // namespace

DesignTokens::DesignTokens(const QString &theme, DesignTokenFunction lookup)
    : m_theme(theme), m_lookup(lookup)
{
}

QString DesignTokens::role(const QString &name) const
{
    if (!m_lookup)
        return QString();
    const char *colour = m_lookup(m_theme.toUtf8().constData(), name.toUtf8().constData());
    return colour ? QString::fromUtf8(colour) : QString();
}

QStringList designTokensSearchPath()
{
    if (searchPathOverride())
        return *searchPathOverride();
    QStringList directories;
    // applicationDirPath() needs an application object, so without one only the library's own
    // directory is tried.
    if (QCoreApplication::instance())
        directories.append(QCoreApplication::applicationDirPath());
    const QString own = coreLibraryDirectory();
    if (!own.isEmpty() && !directories.contains(own))
        directories.append(own);
    return directories;
}

void setDesignTokensSearchPath(const QStringList &directories)
{
    searchPathOverride() = directories;
}

void resetDesignTokensSearchPath()
{
    searchPathOverride().reset();
}

DesignTokenFunction findDesignTokenFunction()
{
    for (const QString &directory : designTokensSearchPath()) {
        // The bare name lets QLibrary add the platform's prefix and suffix. Destroying the
        // QLibrary does not unload the library, so the returned function pointer outlives this
        // loop.
        QLibrary library(QDir(directory).filePath(QString::fromLatin1(DesignTokenLibrary)));
        // Loading fails quietly when the file is absent or broken; the next directory is tried.
        if (!library.load())
            continue;
        if (auto fn = reinterpret_cast<DesignTokenFunction>(library.resolve(DesignTokenSymbol)))
            return fn;
    }
    return nullptr;
}

std::optional<DesignTokens> loadDesignTokens(const QString &theme)
{
    const DesignTokenFunction fn = findDesignTokenFunction();
    if (!fn)
        return std::nullopt;
    return DesignTokens(theme, fn);
}

} // namespace norvane
