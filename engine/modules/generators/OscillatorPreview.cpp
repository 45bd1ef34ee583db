/*
 * Allocates the preview's render-side buffer and frees it again; when memory is short, m_pPreview
 * stays null and construction still completes.
 */
#include "OscillatorPreview.h"

#include <new>

#include "SignalBuffer.h"

COscillatorPreview::COscillatorPreview() : m_pPreview(nullptr), m_iPreviewFrames(kPreviewFrames)
{
    m_bPreviewRequest = 1;
    m_pPreview = new (std::nothrow) CSignalBuffer;
    if (m_pPreview) m_pPreview->Init(kPreviewFrames, false, 1);
}

COscillatorPreview::~COscillatorPreview()
{
    delete m_pPreview;
    m_pPreview = nullptr;
}
