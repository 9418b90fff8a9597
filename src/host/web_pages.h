// The program's page engines in Tk frames: the platform's engine (platform/web_view.h) given a
// site that answers for the frame named in each page's options.
#pragma once

#include <memory>
#include <string>

#include "platform/web_view.h"
#include "tk/interp.h"

namespace wendral::host {

// A page factory for frames of `interp`, with the engine `settings` (tests name the helper, their
// CA and a shorter script time-out). It throws PlatformUnavailable as create_web_page does.
platform::WebPageFactory web_page_factory(tk::Interp& interp,
                                          platform::WebEngineSettings settings = {});

// The site the factory gives a page: the Tk frame at `frame` of `interp`.
std::shared_ptr<platform::WebFrameSite> frame_site(tk::Interp& interp, std::string frame);

}  // namespace wendral::host
