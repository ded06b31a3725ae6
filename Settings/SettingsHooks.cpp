/*
 * Holds the process's one set of hooks, created empty on first use.
 */
#include "Settings/SettingsHooks.h"

SettingsHooks& Settings_Hooks() {
  static SettingsHooks hooks;
  return hooks;
}
