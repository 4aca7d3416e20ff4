#include "corvel/datatable/export_target.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel::exportdetail {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

namespace {

// The file a path names, through symbolic links: replacing the link itself would cut it off
// from the file it points to.
QString resolvedTarget(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.symLinkTarget() : canonical;
}

// A hidden name next to target, unlikely to be taken; the target's name is cut so that a long
// one still leaves room within the file-system's limit on name length.
QByteArray newFileName(const QString &target)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const QFileInfo info(target);
    QString base = info.fileName().left(64);
    if (!base.isEmpty() && base.back().isHighSurrogate())
        base.chop(1);
    QString name = info.path() + QStringLiteral("/.") + base + QLatin1Char('.');
    for (int i = 0; i < 8; ++i)
        name += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))]);
    return QFile::encodeName(name);
}

} // namespace

FileError newFileError(const QString &directory, int error)
{
    return FileError(directory, QStringLiteral("no new file can be made in this folder: %1")
                                    .arg(systemReason(error)));
}

TargetFile::TargetFile(const QString &path, NewFile newFile)
    : m_path(path), m_target(resolvedTarget(path)), m_targetName(QFile::encodeName(m_target))
{
    struct stat existing;
    const bool exists = ::stat(m_targetName.constData(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        fail(EISDIR);
    if (exists && !S_ISREG(existing.st_mode)) {
        m_inPlace = true;
        m_fd = ::open(m_targetName.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (m_fd < 0)
            fail(errno);
        return;
    }
    // A file that may not be written is not replaced either.
    if (exists && ::access(m_targetName.constData(), W_OK) != 0)
        fail(errno);
    if (const int error = openNewFile(newFile)) {
        m_error = error;
        // The target could be written; what fails is making a file beside it.
        if (exists)
            throw newFileError(QFileInfo(m_target).absolutePath(), error);
        fail(error);
    }
    // The replacement keeps the permissions of the file it replaces.
    if (exists)
        (void)::fchmod(m_fd, existing.st_mode & 07777);
}

int TargetFile::openNewFile(NewFile newFile)
{
#ifdef O_TMPFILE
    if (newFile == NewFile::Unnamed) {
        const QByteArray directory = QFile::encodeName(QFileInfo(m_target).path());
        // 0666 as for any new file: the process's umask applies.
        m_fd = ::open(directory.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (m_fd >= 0) {
            m_unnamed = true;
            return 0;
        }
        // A file system without unnamed files, or a kernel older than them (EISDIR), gets a
        // named one; any other error is the directory's own.
        if (errno != EOPNOTSUPP && errno != EISDIR)
            return errno;
    }
#else
    Q_UNUSED(newFile);
#endif
    return openNamedFile();
}

int TargetFile::openNamedFile()
{
    for (int attempt = 0;; ++attempt) {
        m_newName = newFileName(m_target);
        m_fd = ::open(m_newName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd >= 0)
            return 0;
        const int error = errno;
        if (error != EEXIST || attempt == 100) {
            m_newName.clear();
            return error;
        }
    }
}

int TargetFile::nameNewFile()
{
    // Linking through /proc needs no privilege, unlike linking the descriptor itself.
    const QByteArray open = "/proc/self/fd/" + QByteArray::number(m_fd);
    for (int attempt = 0;; ++attempt) {
        const QByteArray name = newFileName(m_target);
        if (::linkat(AT_FDCWD, open.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW)
            == 0) {
            m_newName = name;
            m_unnamed = false;
            return 0;
        }
        if (errno != EEXIST || attempt == 100)
            return errno;
    }
}

TargetFile::~TargetFile()
{
    discard();
}

void TargetFile::fail(int error)
{
    m_error = error;
    throw FileError(m_path, systemReason(error));
}

bool TargetFile::writeAll(const char *data, std::size_t size) noexcept
{
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size);
        if (written <= 0) {
            if (written < 0 && errno == EINTR)
                continue;
            m_error = written < 0 ? errno : EIO;
            return false;
        }
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

void TargetFile::write(const char *data, std::size_t size)
{
    if (!writeAll(data, size))
        fail(m_error);
}

void TargetFile::commit()
{
    // The unnamed file would vanish with its descriptor: it is named first, then closed.
    if (m_unnamed) {
        if (const int error = nameNewFile()) {
            discard();
            fail(error);
        }
    }
    const int fd = m_fd;
    m_fd = -1;
    // A close that reports an error may have lost written data (a full disk found late).
    if (::close(fd) != 0 && errno != EINTR) {
        const int error = errno;
        discard();
        fail(error);
    }
    if (m_inPlace)
        return;
    if (::rename(m_newName.constData(), m_targetName.constData()) != 0) {
        const int error = errno;
        discard();
        fail(error);
    }
    m_newName.clear();
}

void TargetFile::discard() noexcept
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_unnamed = false;
    if (!m_newName.isEmpty())
        ::unlink(m_newName.constData());
    m_newName.clear();
}

} // namespace corvel::exportdetail
