// Program entry point: creates the Tk root window and runs the main loop until it closes.
#include <tcl.h>
#include <tk.h>

#include <cstdio>
#include <string>

#include "core/app_info.h"

int main(int argc, char** argv) {
  (void)argc;
  Tcl_FindExecutable(argv[0]);
  Tcl_Interp* interp = Tcl_CreateInterp();
  if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) {
    std::fprintf(stderr, "wendral: cannot start the GUI toolkit: %s\n", Tcl_GetStringResult(interp));
    Tcl_DeleteInterp(interp);
    return 1;
  }
  const std::string title(wendral::core::app_info::APP_NAME);
  Tcl_Obj* words[] = {Tcl_NewStringObj("wm", -1), Tcl_NewStringObj("title", -1),
                      Tcl_NewStringObj(".", -1), Tcl_NewStringObj(title.c_str(), -1)};
  for (Tcl_Obj* word : words) Tcl_IncrRefCount(word);
  Tcl_EvalObjv(interp, 4, words, TCL_EVAL_GLOBAL);
  for (Tcl_Obj* word : words) Tcl_DecrRefCount(word);
  Tk_MainLoop();
  Tcl_DeleteInterp(interp);
  return 0;
}
