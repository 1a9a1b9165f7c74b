#pragma once
// Definitions shared by the framework units.

// Kind of a log entry.
enum tQV_MessageType { let_info, let_error };
