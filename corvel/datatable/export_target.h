#pragma once
// Internal to the export writers: the file an export writes into. Over a regular file, or at a
// path where nothing stands yet, the export writes a new file in the target's directory, and
// that file replaces the target only when the whole export has succeeded: a failed export
// leaves the target byte for byte as it was (or absent) and removes its new file. The new file
// has no name while it is written (where the file system allows it), so that an export that is
// killed, or a machine that stops, leaves nothing behind. A target that is no regular file (a
// device, a pipe) cannot be kept that way and is written in place.

#include "corvel/errors.h"

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace corvel::exportdetail {

// The system's text for an error number, such as "No space left on device".
QString systemReason(int error);

// The error for a directory in which no new file can be made: it names the directory, not the
// target beside it, which could be written.
FileError newFileError(const QString &directory, int error);

class TargetFile
{
public:
    // How the new file beside the target is made: without a name until it is complete, or
    // under a hidden name from the start. Unnamed falls back to Named on a file system that
    // has no unnamed files.
    enum class NewFile { Unnamed, Named };

    // Opens the file to write; throws FileError with path and the system's reason.
    explicit TargetFile(const QString &path, NewFile newFile = NewFile::Unnamed);
    // Discards the written file unless commit() succeeded.
    ~TargetFile();
    TargetFile(const TargetFile &) = delete;
    TargetFile &operator=(const TargetFile &) = delete;

    // The path the caller gave: every error names it, never the new file's name.
    const QString &path() const { return m_path; }
    int descriptor() const { return m_fd; }
    bool writesInPlace() const { return m_inPlace; }
    // Whether the file being written has no name yet.
    bool isUnnamed() const { return m_unnamed; }

    // Writes all of data; on failure answers false and keeps the error for lastError().
    bool writeAll(const char *data, std::size_t size) noexcept;
    // As writeAll, throwing FileError.
    void write(const char *data, std::size_t size);
    // Keeps the error of an operation made on descriptor() elsewhere.
    void noteError(int error) noexcept { m_error = error; }
    // The error number of the last failed operation, 0 when none failed.
    int lastError() const { return m_error; }

    // Closes the file and puts it in the target's place; throws FileError.
    void commit();
    // Closes the file and removes it, leaving the target as it was.
    void discard() noexcept;

private:
    [[noreturn]] void fail(int error);
    // Opens the new file beside the target; answers 0 or the error number.
    int openNewFile(NewFile newFile);
    int openNamedFile();
    // Gives the unnamed file a hidden name beside the target; answers 0 or the error number.
    int nameNewFile();

    QString m_path;
    QString m_target;        // the file that is replaced, symbolic links resolved
    QByteArray m_targetName; // the same, encoded for the system
    QByteArray m_newName;    // the new file's hidden name; empty while it has none
    int m_fd = -1;
    int m_error = 0;
    bool m_inPlace = false;
    bool m_unnamed = false;
};

} // namespace corvel::exportdetail
