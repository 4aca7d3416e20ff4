// The token library: the theme colours of the core library, loaded at run time.

#include <cstring>

namespace {

struct Token
{
    const char *role;
    const char *light;
    const char *dark;
};

constexpr Token tokens[] = {
    {"surface", "#ffffff", "#0f172a"},
    {"surface-muted", "#f1f5f9", "#1e293b"},
    {"on-surface", "#0f172a", "#e2e8f0"},
    {"outline", "#cbd5e1", "#334155"},
    {"accent", "#2563eb", "#60a5fa"},
};

} // namespace

extern "C" __attribute__((visibility("default"))) const char *
norvane_design_token(const char *theme, const char *role)
{
    if (!theme || !role)
        return nullptr;
    // The match is exact and case-sensitive: "dark" and "light" pass, "Dark" gives nullptr.
    const bool dark = std::strcmp(theme, "dark") == 0;
    if (!dark && std::strcmp(theme, "light") != 0)
        return nullptr;
    // For example, "outline" with "dark" matches the fourth entry and returns "#334155". The
    // returned pointers refer to string literals, which live as long as the library stays loaded,
    // so the caller must not free them.
    for (const Token &token : tokens) {
        if (std::strcmp(token.role, role) == 0)
            return dark ? token.dark : token.light;
    }
    return nullptr;
}
