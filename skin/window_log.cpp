#include "skin/window_log.h"

#include <QDir>
#include <QFileInfo>
#include <mutex>
#include <vector>

#include "recovery/diagnostics.h"

namespace {

std::mutex log_lock;
// Never destroyed: engine threads may still report while the process exits. A log whose
// folder changed (a test's own state folder) is replaced and its lines written out first.
diagnostic_log_c* current_log = nullptr;
// The logs replaced, kept for the same reason; held by a list that is never destroyed
// either, so that they stay reachable rather than leaked.
std::vector<diagnostic_log_c*>* retired_logs = new std::vector<diagnostic_log_c*>;

}  // namespace

QString window_log_path()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/vantrel/vantrel.log");
}

void route_window_diagnostics(bool verbose)
{
    const QString path = window_log_path();
    QDir().mkpath(QFileInfo(path).absolutePath());
    diagnostic_log_c* log = nullptr;
    {
        const std::lock_guard<std::mutex> g(log_lock);
        if (!current_log || current_log->path() != path) {
            if (current_log) {
                current_log->flush();
                retired_logs->push_back(current_log);
            }
            current_log = new diagnostic_log_c(path, window_log_limit);
        }
        log = current_log;
    }
    set_diagnostic_sink(verbose ? both_diagnostics(log->sink(), stderr_diagnostics()) : log->sink());
}

void flush_window_log()
{
    const std::lock_guard<std::mutex> g(log_lock);
    if (current_log)
        current_log->flush();
}
