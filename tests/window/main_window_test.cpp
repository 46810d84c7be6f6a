// The main window's page moves: refused before start-up has finished, as the page-flow table
// says after it, and asked about while a file scan runs.
#include <functional>

#include "app/home_window.h"
#include "app/startup.h"
#include "pages/drive_window.h"
#include "pages/partition_window.h"
#include "pages/volume_window.h"
#include "results/recovery_window.h"
#include "settings/localisation.h"
#include "skin/message_box.h"
#include "skin/shell_state.h"
#include "tests/window/window_fixture.h"

namespace {

// These numbers are both what show_page takes and indexes into page_widget; recovery is the last,
// so loops run up to it inclusive.
enum page_number { home = 0, volume, drive, partition, recovery };

class main_window : public window_fixture {
public:
    // n must be 0 to 4, the range of the array.
    QWidget* page_widget(int n) const
    {
        QWidget* pages[] = {window->home(), window->volumes(), window->drives(), window->partitions(),
                            window->recovery()};
        return pages[n];
    }

    // The page shown is the current page, and the only one visible.
    void expect_page(int n) const
    {
        // Visibility is checked for every page as well, so a page left showing after a move fails
        // even when page() is right.
        EXPECT_EQ(window->page(), page_widget(n));
        for (int i = 0; i <= recovery; ++i) {
            EXPECT_EQ(page_widget(i)->isVisible(), i == n) << "page " << i;
        }
    }

    // The key's translation must not be empty, so that a missing translation cannot pass by
    // matching an empty text.
    void expect_box(const char* key, QMessageBox::StandardButtons buttons, const QString& title, QWidget* parent)
    {
        // A failed ASSERT returns only from this helper, not from the calling test, so the
        // caller's later checks still run.
        ASSERT_EQ(boxes.size(), 1u) << key;
        EXPECT_FALSE(translate(key).isEmpty()) << key;
        EXPECT_EQ(boxes[0].text, translate(key));
        EXPECT_EQ(boxes[0].buttons, buttons) << key;
        EXPECT_EQ(boxes[0].title, title) << key;
        EXPECT_EQ(boxes[0].parent, parent) << key;
    }
};

struct move_case_s {
    const char* name;
    // act gets the window and a callback that clicks a painted mode button, since clicking a
    // painted button goes through the fixture's click_painted, not the window.
    std::function<void(main_window_c&, std::function<void(int)> click)> act;
};

// The moves that start on the home page: the two buttons and the three painted mode buttons.
const move_case_s home_moves[] = {
    {"home scan button", [](main_window_c& w, auto) { QTest::mouseClick(w.home()->btn_start, Qt::LeftButton); }},
    {"home resume button", [](main_window_c& w, auto) { QTest::mouseClick(w.home()->btn_resume, Qt::LeftButton); }},
    {"mode button 1", [](main_window_c&, auto click) { click(mode_files); }},
    {"mode button 2", [](main_window_c&, auto click) { click(mode_partition); }},
    {"mode button 3", [](main_window_c&, auto click) { click(mode_deep_scan); }},
};

}  // namespace

TEST_F(main_window, moves_before_startup_are_refused)
{
    open_window();
    for (const move_case_s& c : home_moves) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        // Mode 1 is set before each move, so finding it unchanged shows that the refused move
        // changed nothing.
        window->scan_mode = 1;
        // The callback captures this to reach the fixture's click_painted.
        c.act(*window, [this](int i) { click_painted(i); });
        expect_box("startup_warning", QMessageBox::Ok, QStringLiteral("Orvane"), window.get());
        expect_page(home);
        EXPECT_EQ(window->scan_mode, 1);
    }
}

TEST_F(main_window, moves_after_startup)
{
    struct case_s {
        const char* name;
        int from;
        std::uint8_t mode_before;
        std::function<void(main_window&, main_window_c&)> act;
        int to;
        std::uint8_t mode_after;
        const char* box;  // the box shown, with its title; none when nullptr
    };
    // Makes an action that clicks painted button i, so that these moves sit in the table like the
    // button clicks.
    const auto painted = [](int i) { return [i](main_window& f, main_window_c&) { f.click_painted(i); }; };
    // Each case names its start page and mode, its action, and the page and mode expected after
    // it; for example, mode 1 from home must end on the volume page with mode 0.
    const case_s cases[] = {
        {"home scan", home, 1, [](auto&, main_window_c& w) { QTest::mouseClick(w.home()->btn_start, Qt::LeftButton); },
         volume, 1, nullptr},
        // The placeholder recovery page loads nothing: the page stays.
        {"home resume, nothing loaded", home, 0,
         [](auto&, main_window_c& w) { QTest::mouseClick(w.home()->btn_resume, Qt::LeftButton); }, home, 0, nullptr},
        {"mode 1 from home", home, 1, painted(mode_files), volume, 0, nullptr},
        {"mode 2 from recovery", recovery, 1, painted(mode_partition), drive, 1, nullptr},
        {"mode 3 from drive", drive, 0, painted(mode_deep_scan), volume, 1, nullptr},
        {"volume back", volume, 0,
         [](auto&, main_window_c& w) { QTest::mouseClick(w.volumes()->btn_back, Qt::LeftButton); }, home, 0, nullptr},
        {"drive back", drive, 0,
         [](auto&, main_window_c& w) { QTest::mouseClick(w.drives()->btn_back, Qt::LeftButton); }, home, 0, nullptr},
        {"partition back leads to the volumes", partition, 0,
         [](auto&, main_window_c& w) { QTest::mouseClick(w.partitions()->btn_back, Qt::LeftButton); }, volume, 0,
         nullptr},
        {"recovery back, no scan", recovery, 1,
         [](auto&, main_window_c& w) { QTest::mouseClick(w.recovery()->btn_back, Qt::LeftButton); }, volume, 1,
         nullptr},
        {"drive scan without a chosen drive", drive, 0, [](auto&, main_window_c& w) { w.on_click_drive_scan(); }, drive,
         0, "main_warning1"},
    };
    // Set before the window opens, so the moves are judged as after start-up.
    startup_done = true;
    open_window();
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        // Each case sets its own page and mode, so it does not depend on where the previous case
        // ended.
        window->show_page(c.from);
        window->scan_mode = c.mode_before;
        c.act(*this, *window);
        expect_page(c.to);
        EXPECT_EQ(window->scan_mode, c.mode_after);
        // Of these cases, only the drive scan without a chosen drive expects a box.
        if (c.box) {
            expect_box(c.box, QMessageBox::Ok, QStringLiteral("Vantrel"), window.get());
        } else {
            EXPECT_TRUE(boxes.empty());
        }
    }
}

TEST_F(main_window, leaving_a_running_scan_asks_first)
{
    struct case_s {
        const char* name;
        std::function<void(main_window&)> act;
        int to;  // where Yes leads
        std::uint8_t mode_after_yes;
    };
    const case_s cases[] = {
        {"recovery back", [](main_window& f) { QTest::mouseClick(f.window->recovery()->btn_back, Qt::LeftButton); },
         volume, 1},
        {"mode 1", [](main_window& f) { f.click_painted(mode_files); }, volume, 0},
        {"mode 2", [](main_window& f) { f.click_painted(mode_partition); }, drive, 1},
        {"mode 3", [](main_window& f) { f.click_painted(mode_deep_scan); }, volume, 1},
    };
    startup_done = true;
    scan_busy = true;
    open_window();
    for (const case_s& c : cases) {
        // No comes first: it must leave the recovery page and mode 1 unchanged, and Yes then leads
        // to the case's page.
        for (const auto reply : {QMessageBox::No, QMessageBox::Yes}) {
            SCOPED_TRACE(std::string(c.name) + (reply == QMessageBox::No ? ", No" : ", Yes"));
            boxes.clear();
            // The reply the box hook gives to the next box.
            answer = reply;
            scan_busy = true;  // leaving the scan (Yes) ends it
            // Every pass starts on the recovery page with mode 1, the state that No must keep.
            window->show_page(recovery);
            window->scan_mode = 1;
            c.act(*this);
            expect_box("back_warning", QMessageBox::Yes | QMessageBox::No, QStringLiteral("Orvane"), window.get());
            expect_page(reply == QMessageBox::No ? recovery : c.to);
            EXPECT_EQ(window->scan_mode, reply == QMessageBox::No ? 1 : c.mode_after_yes);
        }
    }
}

// A box sits on the window it speaks of, centred on it, whichever page asks, and the toolkit's
// own button captions are in the window's language, as the window's texts are.
TEST_F(main_window, boxes_are_centred_on_the_window_in_its_language)
{
    struct box_case_s {
        const char* language;
        QString yes, no;  // the captions, without their shortcut marks
    };
    const box_case_s cases[] = {{"Deutsch", QStringLiteral("Ja"), QStringLiteral("Nein")},
                                {"Français", QStringLiteral("Oui"), QStringLiteral("Non")},
                                {"English", QStringLiteral("Yes"), QStringLiteral("No")}};
    open_window();
    window->move(40, 30);
    for (const box_case_s& c : cases) {
        SCOPED_TRACE(c.language);
        load_language(QString::fromUtf8(c.language), true);
        // Only German and French install a toolkit translation, so the call returns true for them
        // and false for English.
        EXPECT_EQ(install_toolkit_translation(), QString::fromUtf8(c.language) != QLatin1String("English"));
        QString yes, no;
        QPoint box_centre;
        QWidget* owner = nullptr;
        // The hook shows the box so that its frame geometry is real, records its parent, centre
        // and captions, hides it and answers No.
        set_box_hook([&](QMessageBox& box) {
            owner = box.parentWidget();
            box.show();
            QApplication::processEvents();
            box_centre = box.frameGeometry().center();
            yes = box.button(QMessageBox::Yes)->text().remove(QLatin1Char('&'));
            no = box.button(QMessageBox::No)->text().remove(QLatin1Char('&'));
            box.hide();
            return QMessageBox::No;
        });
        // A page asks (the volume page's box), and a box asked without a page (nullptr).
        for (QWidget* asker : {static_cast<QWidget*>(window->volumes()), static_cast<QWidget*>(nullptr)}) {
            // A page as asker and nullptr must both give a box owned by the window.
            notice_box(asker, QStringLiteral("?"), QMessageBox::Yes | QMessageBox::No);
            EXPECT_EQ(owner, window.get());
            // The centres may differ by up to 4 pixels in Manhattan length.
            EXPECT_LE((box_centre - window->frameGeometry().center()).manhattanLength(), 4);
            EXPECT_EQ(yes, c.yes);
            EXPECT_EQ(no, c.no);
        }
    }
    // English is loaded again so that later tests see English texts and captions.
    load_language(QStringLiteral("English"), true);
    install_toolkit_translation();
}
