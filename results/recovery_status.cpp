#include "results/recovery_status.h"

#include <algorithm>
#include <vector>

#include "recovery/recovery_session.h"
#include "settings/localisation.h"

recovery_status_c::recovery_status_c(recovery_session_c& session) : session_(session)
{
    bar_.set_look(QStringLiteral(":/images/partition_search/loding_on.png"), QColor(226, 240, 253));
}

void recovery_status_c::reset()
{
    progress = 0.0;
    loaded_from.clear();
    end_key = nullptr;
}

std::int64_t recovery_status_c::found(bool waiting, std::int64_t tree_files) const
{
    if (waiting)
        return 0;
    // The deep engine counts nothing while it scans; its results are counted once shown.
    return session_.kind() == engine_kind::deep ? tree_files : session_.found_count();
}

QString recovery_status_c::text(const volume_item_s& volume, bool deep, const activity_s& now) const
{
    // A recovery of many files takes a while: how far it has come is what matters then.
    if (now.writing)
        return translate("recovery_writing").arg(now.written).arg(now.to_write);
    if (!now.filing.isEmpty())
        return now.filing;
    if (!loaded_from.isEmpty())
        return translate("recovery_loaded").arg(loaded_from);
    // Said first, so that a finished scan does not look like one that hangs.
    QString state;
    if (end_key)
        state = translate(end_key) + QLatin1Char(' ');
    else if (now.scanning && session_.running() && session_.paused())
        state = translate("recovery_paused") + QLatin1Char(' ');
    // A deep scan counts no entries but the bytes it has gone through; a volume without a
    // file system is scanned that way without being asked for a deep scan.
    if (recovery_session_c::engine_for(volume, deep) == engine_kind::deep) {
        QString line = state + translate("raw_progress") + QLatin1Char(' ') +
                       format_size(std::uint64_t(progress * double(volume.total_bytes)));
        // A finished scan says what it could not read, where files may have been missed.
        if (end_key && !now.scanning && session_.kind() == engine_kind::deep) {
            const std::vector<byte_range_s>& skipped = session_.deep_engine().unreadable();
            std::uint64_t bytes = 0;
            for (const byte_range_s& r : skipped)
                bytes += r.last - r.first;
            if (!skipped.empty())
                line += QLatin1Char(' ') + translate("raw_unreadable").arg(format_size(bytes)).arg(skipped.size());
            if (const file_system_damage_s& damage = session_.deep_engine().file_system_damage(); damage.found())
                line += QLatin1Char(' ') + translate("raw_damaged_fs").arg(damage.file_system);
        }
        return line;
    }
    return state + translate("recovery_reading") + QString::number(now.waiting ? 0 : session_.read_count());
}

void recovery_status_c::paint(QPainter& painter, int w, const QString& line, std::int64_t found)
{
    painter.setPen(QColor(139, 184, 241));
    painter.drawRect(10, 13, w - 20, 60);
    painter.setPen(Qt::black);
    painter.setFont(QFont(QStringLiteral("Verdana"), 10));
    if (loaded_from.isEmpty()) {
        bar_.value = std::clamp(progress, 0.0, 1.0);
        bar_.paint(painter, QRect(90, 38, 250, 12));
    }
    painter.drawText(90, 30, line);
    if (found > 0) {
        painter.setPen(Qt::red);
        painter.drawText(90, 65, translate("recovery_total_files") + QLatin1Char(' ') + QString::number(found));
    }
}
