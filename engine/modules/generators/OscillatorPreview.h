#pragma once
// The one-cycle preview "Osc 1" and "Osc 2" render for their panels, and its hand-over. The
// panel sets m_bPreviewRequest (a relaxed word); the master renders the preview into m_pPreview
// at its next block and hands the finished buffer over (PublishPreview); the panel draws the
// copy TakePreview gives, never m_pPreview, which only the render writes.
#include <cstdint>

#include "DisplayHandover.h"
#include "RelaxedWord.h"

class CSignalBuffer;

class COscillatorPreview {
public:
    static constexpr int kPreviewFrames = 256;

    // The preview's buffer (kPreviewFrames frames, two channels), a preview due.
    COscillatorPreview();
    ~COscillatorPreview();

    // Render thread: the finished preview handed over, once the panel has taken one.
    void PublishPreview() { m_PreviewHandover.Publish(m_pPreview); }
    // Main thread: the last preview the render finished, in a buffer only the main thread
    // touches; it stays as it was until a new preview is published. Null when memory is short.
    CSignalBuffer* TakePreview() { return m_PreviewHandover.Take(kPreviewFrames); }

    CSignalBuffer* m_pPreview;   // kPreviewFrames frames, two channels, only the left one written
    int m_iPreviewFrames;   // kPreviewFrames: the preview's length
    RelaxedWord<uint8_t> m_bPreviewRequest;   // render the preview in the next block (set by the panel)
    CDisplayHandover m_PreviewHandover;   // made by the first TakePreview

    COscillatorPreview(const COscillatorPreview&) = delete;
    COscillatorPreview& operator=(const COscillatorPreview&) = delete;
};
