#include "shellfolders/browseoptions.h"

namespace vq::shellfolders {

TBrowseFeatures BrowseFeatures(TBrowseDlgOptions Options) {
  TBrowseFeatures Features;
  Features.DirsOnly = Options.Contains(boDirsOnly);
  Features.NewStyle = Options.Contains(boNewDlgStyle);
  Features.EditBox = Options.Contains(boEditBox);
  Features.Hint = Features.NewStyle && Options.Contains(boHint) && !Features.EditBox;
  Features.StatusLine = !Features.NewStyle && Options.Contains(boStatusText);
  Features.HelpButton = !Features.NewStyle && Options.Contains(boShowHelp);
  Features.MakeFolderButton = Features.NewStyle && !Options.Contains(boHideMakeFolderBtn);
  Features.F1RunsHelp = !Options.Contains(boContextHelp);
  return Features;
}

THelpButtonLefts HelpButtonLefts(int OKLeft, int CancelLeft) {
  return {CancelLeft, OKLeft, 2 * OKLeft - CancelLeft};
}

}  // namespace vq::shellfolders
