// A decoder library with all nine entry points.

#include "flarcd_fake.h"

FLARCD_FAKE_STATUS(nFlarc_d_Wrapper_SurfaceLock, 1)
FLARCD_FAKE_STATUS(nFlarc_d_Wrapper_SurfaceUnlock, 2)
FLARCD_FAKE_STATUS(nFlarc_d_Wrapper_ApertureInfo, 3)
FLARCD_FAKE_STATUS(nFlarcD_Wrapper_FreeSurface, 4)
FLARCD_FAKE_SIZE(u32FlarcD_Wrapper_GetFramesize, 5)
FLARCD_FAKE_SIZE(u32FlarcD_Wrapper_GetChromaOffset, 6)
FLARCD_FAKE_VOTE(nFlarc_d_Wrapper_VoteforClkBw, 7)
FLARCD_FAKE_ALLOC(hFlarc_d_Wrapper_AllocFlarc_d_SurfaceVirtual, 8)
FLARCD_FAKE_ALLOC(hFlarcD_Wrapper_AllocSurface, 9)
