#include "recovery/name_filter.h"

#include <algorithm>

name_filter_c::name_filter_c(const QStringList& globs)
{
    for (const QString& g : globs)
        globs_.push_back(
            {g, QRegularExpression(QRegularExpression::wildcardToRegularExpression(g)), g.contains(QLatin1Char('/'))});
}

bool name_filter_c::glob_s::matches(const recovery_row_s& r) const
{
    if (!whole_path)
        return pattern.match(r.row.name).hasMatch();
    return pattern.match((r.folder == QLatin1String("/") ? QString() : r.folder) + QLatin1Char('/') + r.row.name)
        .hasMatch();
}

bool name_filter_c::matches(const recovery_row_s& r) const
{
    if (globs_.empty())
        return true;
    for (const glob_s& g : globs_)
        if (g.matches(r))
            return true;
    return false;
}

QList<recovery_row_s> name_filter_c::select(const QList<recovery_row_s>& rows) const
{
    QList<recovery_row_s> chosen;
    for (const recovery_row_s& r : rows)
        if (matches(r))
            chosen.append(r);
    return chosen;
}

QStringList name_filter_c::unmatched(const QList<recovery_row_s>& rows) const
{
    QStringList out;
    for (const glob_s& g : globs_)
        if (std::none_of(rows.begin(), rows.end(), [&](const recovery_row_s& r) { return g.matches(r); }))
            out << g.text;
    return out;
}
