// Whether any item under `item` still waits for its layout (a Column that
// has not placed its children yet): a click must wait for it.
function pending(testCase, item) {
    if (testCase.isPolishScheduled(item))
        return true;
    for (let i = 0; i < item.children.length; ++i) {
        if (pending(testCase, item.children[i]))
            return true;
    }
    return false;
}

// Scrolls every page that holds `item` so that it is in view.
function reveal(item) {
    for (let p = item.parent; p; p = p.parent) {
        if (p.contentY === undefined || p.contentHeight === undefined || !p.contentItem)
            continue;
        const at = item.mapToItem(p.contentItem, 0, 0);
        const most = Math.max(0, p.contentHeight - p.height);
        p.contentY = Math.max(0, Math.min(most, at.y - (p.height - item.height) / 2));
    }
}
