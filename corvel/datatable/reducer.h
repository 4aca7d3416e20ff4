#pragma once
// Reducer: how a column's values are combined into one aggregate, either one of the built-in
// names (see AGGREGATORS in grouping.h) or an application function of the list of values.

#include "corvel/values.h"

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <type_traits>

namespace corvel {

class Reducer
{
public:
    using Function = std::function<QVariant(const QVariantList &)>;

    // The name "sum".
    Reducer() : m_argument(QStringLiteral("sum")), m_name(m_argument.toString()) {}
    Reducer(const char *name) : Reducer(QVariant(QString::fromUtf8(name))) {}
    Reducer(const QString &name) : Reducer(QVariant(name)) {}
    // Any value is a name, matched by its lower-cased text form.
    Reducer(const QVariant &name) : m_argument(name), m_name(lowerCase(textForm(name))) {}
    template<typename F>
        requires(std::is_invocable_r_v<QVariant, F &, const QVariantList &>
                 && !std::is_convertible_v<F, QString> && !std::is_convertible_v<F, QVariant>)
    Reducer(F function) : m_function(std::move(function)) {}

    bool isFunction() const { return bool(m_function); }
    // The lower-cased text form of the name (empty for a function).
    const QString &name() const { return m_name; }
    // The value the reducer was built from, for messages ("unknown aggregate 'x'").
    const QVariant &argument() const { return m_argument; }
    const Function &function() const { return m_function; }

private:
    QVariant m_argument;
    QString m_name;
    Function m_function;
};

} // namespace corvel
