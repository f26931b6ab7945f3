// The ids under which actions and canvas keys are registered, stored
// ("shortcuts/<id>") and found by the menus. Stored settings name them, so an
// id never changes once released.
#pragma once

namespace ActionId {

// Canvas keys, in the order of their table.
inline constexpr char EditRename[] = "edit.rename";
inline constexpr char EditGroupMarquee[] = "edit.groupMarquee";
inline constexpr char TransformRotate[] = "transform.rotate";
inline constexpr char TransformScale[] = "transform.scale";
inline constexpr char TransformResetRotation[] = "transform.resetRotation";
inline constexpr char TransformBringToFront[] = "transform.bringToFront";
inline constexpr char TransformSendToBack[] = "transform.sendToBack";
inline constexpr char TransformFlipHorizontal[] = "transform.flipHorizontal";
inline constexpr char TransformSort[] = "transform.sort";
inline constexpr char TransformPack[] = "transform.pack";
inline constexpr char ImageAdjustOpacity[] = "image.adjustOpacity";
inline constexpr char ImageToggleVisibility[] = "image.toggleVisibility";
inline constexpr char ImageToggleGreyscale[] = "image.toggleGreyscale";
inline constexpr char ImageGreyscaleAll[] = "image.greyscaleAll";
inline constexpr char ImageRemoveBackground[] = "image.removeBackground";
inline constexpr char ImageSeparate[] = "image.separate";
inline constexpr char ImageExtractFrames[] = "image.extractFrames";
inline constexpr char ImageReloadFromSource[] = "image.reloadFromSource";
inline constexpr char AnimationPlayPause[] = "animation.playPause";
inline constexpr char ToolsText[] = "tools.text";
inline constexpr char ToolsDraw[] = "tools.draw";
inline constexpr char ToolsTable[] = "tools.table";
inline constexpr char ToolsEyedropper[] = "tools.eyedropper";
inline constexpr char ToolsCrop[] = "tools.crop";
inline constexpr char ToolsReleaseTitle[] = "tools.releaseTitle";
inline constexpr char ToolsStrokeWider[] = "tools.strokeWider";
inline constexpr char ToolsStrokeNarrower[] = "tools.strokeNarrower";
inline constexpr char ToolsPickSelect[] = "tools.pickSelect";
inline constexpr char ToolsPickDraw[] = "tools.pickDraw";
inline constexpr char ToolsPickRectangle[] = "tools.pickRectangle";
inline constexpr char ToolsPickEllipse[] = "tools.pickEllipse";
inline constexpr char ToolsPickArrow[] = "tools.pickArrow";
inline constexpr char ViewFrame[] = "view.frame";
inline constexpr char ViewZoomIn[] = "view.zoomIn";
inline constexpr char ViewZoomOut[] = "view.zoomOut";
inline constexpr char ViewGrid[] = "view.grid";
inline constexpr char ViewSnapToGrid[] = "view.snapToGrid";
inline constexpr char ViewSmartGuides[] = "view.smartGuides";
inline constexpr char ViewInfoHud[] = "view.infoHud";

// Window actions (menu rows and key-only actions).
inline constexpr char FileNew[] = "file.new";
inline constexpr char FileNewText[] = "file.newText";
inline constexpr char FileOpen[] = "file.open";
inline constexpr char FileSave[] = "file.save";
inline constexpr char FileSaveAs[] = "file.saveAs";
inline constexpr char FileImport[] = "file.import";
inline constexpr char FileExport[] = "file.export";
inline constexpr char FileQuit[] = "file.quit";
inline constexpr char EditUndo[] = "edit.undo";
inline constexpr char EditRedo[] = "edit.redo";
inline constexpr char EditCut[] = "edit.cut";
inline constexpr char EditCopy[] = "edit.copy";
inline constexpr char EditPaste[] = "edit.paste";
inline constexpr char EditDelete[] = "edit.delete";
inline constexpr char EditDuplicate[] = "edit.duplicate";
inline constexpr char EditSelectAll[] = "edit.selectAll";
inline constexpr char EditDeselectAll[] = "edit.deselectAll";
inline constexpr char EditGroup[] = "edit.group";
inline constexpr char EditUngroup[] = "edit.ungroup";
inline constexpr char TransformStackUp[] = "transform.stackUp";
inline constexpr char TransformStackRight[] = "transform.stackRight";
inline constexpr char TransformStackDown[] = "transform.stackDown";
inline constexpr char TransformStackLeft[] = "transform.stackLeft";
inline constexpr char TransformAlignUp[] = "transform.alignUp";
inline constexpr char TransformAlignRight[] = "transform.alignRight";
inline constexpr char TransformAlignDown[] = "transform.alignDown";
inline constexpr char TransformAlignLeft[] = "transform.alignLeft";
inline constexpr char TransformMatchHeights[] = "transform.matchHeights";
inline constexpr char TransformMatchWidths[] = "transform.matchWidths";
inline constexpr char TransformPackDense[] = "transform.packDense";
// A plain row without keys: the dialog that chooses how Pack Densely packs.
inline constexpr char TransformPackDenseMode[] = "transform.packDenseMode";
inline constexpr char TransformDistribute[] = "transform.distribute";
inline constexpr char TransformFlipVertical[] = "transform.flipVertical";
inline constexpr char ToolsLabel[] = "tools.label";
// A plain row without keys: the dialog of the label numbers.
inline constexpr char ToolsLabelerSettings[] = "tools.labelerSettings";
inline constexpr char ToolsFind[] = "tools.find";
inline constexpr char ViewLockCanvas[] = "view.lockCanvas";
inline constexpr char ViewDebugHud[] = "view.debugHud";
inline constexpr char ImageProperties[] = "image.properties";
// A plain row without keys: enters crop mode; the crop itself is the held
// canvas key, which the row names.
inline constexpr char ToolsCropMode[] = "tools.cropMode";
inline constexpr char ImageMerge[] = "image.merge";
// A plain row without default keys: one phase for the selected animations.
inline constexpr char AnimationSyncPlayback[] = "animation.syncPlayback";

} // namespace ActionId
