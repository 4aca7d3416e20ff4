#pragma once
// The error types that the library raises. Messages are fixed texts; what() gives them in UTF-8.

#include <QByteArray>
#include <QString>
#include <exception>

namespace corvel {

class Error : public std::exception
{
public:
    explicit Error(const QString &message = QString())
        : m_message(message), m_utf8(message.toUtf8()) {}
    const char *what() const noexcept override { return m_utf8.constData(); }
    QString message() const { return m_message; }

private:
    QString m_message;
    QByteArray m_utf8;
};

class TypeError : public Error { public: using Error::Error; };
class ValueError : public Error { public: using Error::Error; };
class IndexError : public Error { public: using Error::Error; };
class KeyError : public Error { public: using Error::Error; };
class NotImplementedError : public Error { public: using Error::Error; };

// A file that cannot be opened or written: the path and the system's reason.
class FileError : public Error
{
public:
    FileError(const QString &path, const QString &reason)
        : Error(QStringLiteral("%1: %2").arg(path, reason)), m_path(path), m_reason(reason) {}
    QString path() const { return m_path; }
    QString reason() const { return m_reason; }

private:
    QString m_path;
    QString m_reason;
};

} // namespace corvel
