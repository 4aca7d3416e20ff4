#pragma once
// DesignTokens: the core library's theme colours, served by the optional token library
// (norvane_tokens, a plug-in loaded at run time, so that an application can ship without it).
//
// Look-up: loadDesignTokens(theme) loads the token library and answers the tokens of theme, or
// nothing when the library cannot be found or loaded or lacks its entry point. The library is
// searched, in order, in the directories of designTokensSearchPath(): by default the
// application's directory and the directory that holds the core library itself. Tests and
// applications replace that list with setDesignTokensSearchPath() (an empty list makes the
// tokens absent) and go back to the default with resetDesignTokensSearchPath(). Nothing is read
// from the environment.

#include <QString>
#include <QStringList>
#include <optional>

namespace norvane {

// The entry point that the token library exports under the C name "norvane_design_token":
// the colour ("#rrggbb") of role in theme, or nullptr for a role or theme it does not know.
using DesignTokenFunction = const char *(*)(const char *theme, const char *role);
inline constexpr const char *DesignTokenSymbol = "norvane_design_token";
inline constexpr const char *DesignTokenLibrary = "norvane_tokens";

class DesignTokens
{
public:
    // theme is "dark" or "light".
    DesignTokens(const QString &theme, DesignTokenFunction lookup);

    const QString &theme() const { return m_theme; }
    // A colour text that QColor accepts for "surface-muted" and "on-surface" (and the other
    // roles of the library); the empty text for a role that the theme lacks.
    QString role(const QString &name) const;

private:
    QString m_theme;
    DesignTokenFunction m_lookup;
};

// The tokens of theme, or nothing when the token library is absent.
std::optional<DesignTokens> loadDesignTokens(const QString &theme);

// The token library's entry point, or nullptr when it cannot be found or loaded (asked anew at
// every call; a library once loaded stays loaded).
DesignTokenFunction findDesignTokenFunction();

QStringList designTokensSearchPath();
void setDesignTokensSearchPath(const QStringList &directories);
void resetDesignTokensSearchPath();

} // namespace norvane
