/*
 * Puts a module's voice refusal into the status line's idle text, with `shown` carrying the state
 * from one call to the next.
 */
#include "panels/VoiceWarning.h"

#include <cstdio>

#include "gui/Controls.h"
#include "gui/Display.h"

void PollVoiceWarning(CDisplay* display, uint8_t& shown, bool refusing, int limit)
{
    CTextControl* line = display ? display->m_pStatus : nullptr;
    if (refusing) {
        shown = 1;
        char text[256];
        std::snprintf(text, sizeof text, "Too many voices(<%d)", limit);
        if (line) {
            line->m_bStatusPending = false;
            line->SetIdleText(text);
        }
    } else if (shown) {
        // Reset even without a status line; later calls with `refusing` false then leave the idle
        // text alone.
        shown = 0;
        if (line) {
            line->m_bStatusPending = false;
            line->SetIdleText("");
        }
    }
}
