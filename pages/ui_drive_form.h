#pragma once
// The drive page's form as designed; the page's constructor and resizeEvent then size and
// place it again.
#include "pages/list_page.h"

inline constexpr list_form_s Ui_DriveForm{"DriveForm", {616, 409},         "Form",
                                          "lv_drives", {40, 20, 511, 311}, {70, 250, 420}};
