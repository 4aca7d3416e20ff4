#pragma once
// Internal to the export writers: the file an export writes into. Over a regular file, or at a
// path where nothing stands yet, the export writes a new file in the target's directory, and
// that file replaces the target only when the whole export has succeeded: a failed export
// leaves the target byte for byte as it was (or absent) and removes its new file. A target that
// is no regular file (a device, a pipe) cannot be kept that way and is written in place.

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace corvel::exportdetail {

// The system's text for an error number, such as "No space left on device".
QString systemReason(int error);

class TargetFile
{
public:
    // Opens the file to write; throws FileError with path and the system's reason.
    explicit TargetFile(const QString &path);
    // Discards the written file unless commit() succeeded.
    ~TargetFile();
    TargetFile(const TargetFile &) = delete;
    TargetFile &operator=(const TargetFile &) = delete;

    // The path the caller gave: every error names it, never the new file's name.
    const QString &path() const { return m_path; }
    int descriptor() const { return m_fd; }
    bool writesInPlace() const { return m_newName.isEmpty(); }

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

    QString m_path;
    QByteArray m_targetName; // the file that is replaced, symbolic links resolved
    QByteArray m_newName;    // the new file next to it; empty when writing in place
    int m_fd = -1;
    int m_error = 0;
};

} // namespace corvel::exportdetail
