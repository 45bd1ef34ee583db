#pragma once
// Helpers shared by the modulators that play the points of a CEnvelopeContainer ("Envelope"
// and "Step"): copying a container's data, cleaning what a stored patch put into it, and the
// note-event reading loop of a block.
#include <cmath>
#include <cstring>

#include "Containers.h"
#include "EnvelopeCurve.h"

// Copies everything a container holds (points, count, markers, interpolation mode, scale mask,
// flags, grid value, seed, seed history and scale table) from src into dst; dst keeps its
// identity.
inline void CopyContainerData(CEnvelopeContainer& dst, const CEnvelopeContainer& src)
{
    if (&dst == &src) return;
    std::memcpy(dst.m_Points, src.m_Points, sizeof dst.m_Points);
    dst.m_iCount = src.m_iCount;
    dst.m_iMarker1 = src.m_iMarker1;
    dst.m_iMarker2 = src.m_iMarker2;
    dst.m_iFlag = src.m_iFlag;
    dst.m_iScaleMask = src.m_iScaleMask;
    dst.m_bChanged = src.m_bChanged;
    dst.m_fGrid = src.m_fGrid;
    dst.m_iSeed = src.m_iSeed;
    dst.m_iReserved = src.m_iReserved;
    std::memcpy(dst.m_iScaleTable, src.m_iScaleTable, sizeof dst.m_iScaleTable);
    std::memcpy(dst.m_aSeedHistory, src.m_aSeedHistory, sizeof dst.m_aSeedHistory);
    std::memcpy(dst.m_aOnesHistory, src.m_aOnesHistory, sizeof dst.m_aOnesHistory);
    std::memcpy(dst.m_aZerosHistory, src.m_aZerosHistory, sizeof dst.m_aZerosHistory);
    dst.m_iHistoryWrite = src.m_iHistoryWrite;
    dst.m_iHistoryDepth = src.m_iHistoryDepth;
}

// After loading: values that are not finite (NaN, infinity) become 0, so that no stored point
// can put them into the output.
inline void SanitizeContainerPoints(CEnvelopeContainer& c)
{
    for (int i = 0; i < kEnvelopeMaxPoints; i++)
        for (int k = 0; k < 4; k++)
            if (!std::isfinite(c.m_Points[i][k])) c.m_Points[i][k] = 0.0f;
}
