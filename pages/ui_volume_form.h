#pragma once
// The volume page's form as designed; the page's constructor and resizeEvent then size and
// place it again.
#include "pages/list_page.h"

inline constexpr list_form_s Ui_VolumeForm{"VolumeForm", {579, 420},         "Vantrel",
                                           "lv_volumes", {30, 20, 511, 311}, {60, 240, 410}};
