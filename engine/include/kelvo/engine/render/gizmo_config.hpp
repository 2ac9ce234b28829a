#pragma once
// Whether the immediate-mode gizmo lines are drawn at all. Off, the lines
// asked for during a frame are dropped unseen, so a tool hides its whole
// overlay without every drawer testing a flag of its own. Absent: on.

namespace engine::render {

struct GizmoConfig {
  bool enabled = true;
};

}  // namespace engine::render
