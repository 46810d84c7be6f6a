#pragma once
// The help page, shown in a window of the program's own: it does not depend on a web browser
// being installed, and it stays beside the main window, which it does not block.
#include <QDialog>
#include <QString>

class QTextBrowser;

class help_window_c : public QDialog {
    Q_OBJECT

public:
    explicit help_window_c(QWidget* parent);

    // Shows the page at `path` (its pictures are looked up beside it). False, with the page
    // left empty, when it cannot be read.
    bool show_page(const QString& path);

    QTextBrowser* browser() const { return browser_; }

private:
    QTextBrowser* browser_;
};

// The help page to show for a language code of language_code_of: help.CODE.html where the
// page is translated, else help.html, in `folder`.
QString help_page_for(const QString& folder, const QString& code);
