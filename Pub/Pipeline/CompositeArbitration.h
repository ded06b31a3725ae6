#pragma once
// Composite boards (board types 7 and 11) carry an EM pen and an IR touch
// frame in one device; both deliver points under one port number, parm2 1 for
// the pen and 0 for the frame. A hand resting on the board while the pen
// writes produces IR points near the pen, so this step of the point dispatch
// decides which part's points are used:
//   - separate mode (g_nEMIRTogether 0): the first part to appear after all
//     pens were lifted wins until the next release of all pens (the pen takes
//     over from IR at once; IR never takes over from the pen);
//   - combined mode (any other value): both parts are used, but an IR touch
//     is held back at first and never used close to a pen that just wrote.
// Held IR points are replayed through Pub_ProcessCursorData once IR is let
// through; the replays run after the pipeline mutex was given up.

#include "Pub/Pipeline/PipelineState.h"

enum class CompositeStep {
  Continue,  // the point goes on, with its effective board type and pen id
  End,       // the point was used up here (held, refused, or replayed)
};

// Runs for a point of a composite board under the dispatcher's lock, which it
// may give up (replays). On Continue, ctx.effectiveType is 0 (IR) or 1 (EM)
// and ctx.penID may have been shifted by 2 (IR points).
CompositeStep Pub_ArbitrateCompositePoint(PipelineLock& lock, PointContext& ctx);
