/*
 * Builds a non-modal help dialog whose text browser shows a local HTML page, and chooses which
 * page file to show for a language code. help_page_for picks the path and show_page loads it.
 */
#include "skin/help_window.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "settings/localisation.h"

help_window_c::help_window_c(QWidget* parent) : QDialog(parent), browser_(new QTextBrowser(this))
{
    setWindowTitle(translate("menu_help"));
    setModal(false);
    // Links to other pages open in a browser; the page's own anchors move within it.
    browser_->setOpenExternalLinks(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(browser_);
    layout->addWidget(buttons);
    resize(760, 620);
}

bool help_window_c::show_page(const QString& path)
{
    const QFileInfo file(path);
    if (!file.isReadable()) {
        browser_->clear();
        return false;
    }
    // The page's own folder becomes the search path, so the relative picture paths in the page
    // resolve beside it.
    browser_->setSearchPaths({file.absolutePath()});
    browser_->setSource(QUrl::fromLocalFile(file.absoluteFilePath()));
    return true;
}

QString help_page_for(const QString& folder, const QString& code)
{
    const QString translated = folder + QStringLiteral("/help.") + code + QStringLiteral(".html");
    // For folder "docs" and code "de", this gives "docs/help.de.html" when readable, else
    // "docs/help.html". Code "en" always gets help.html.
    if (code != QLatin1String("en") && QFileInfo(translated).isReadable()) {
        return translated;
    }
    return folder + QStringLiteral("/help.html");
}
