import QtQml

// The eight things the buttons of one job card can do, each one call of the application model
// with the job's id. Every card receives all eight and uses those it has buttons for.
QtObject {
    id: actions
    required property var app
    required property string itemId

    function cancel() { actions.app.cancelJob(actions.itemId) }
    // The model ignores a pause while the copy is not running.
    function pause() { actions.app.pauseJob(actions.itemId) }
    function resume() { actions.app.resumeJob(actions.itemId) }
    function eject() { actions.app.ejectJob(actions.itemId) }
    function report() { actions.app.openJobReport(actions.itemId) }
    function reveal() { actions.app.revealJob(actions.itemId) }
    function proxies() { actions.app.revealJobProxies(actions.itemId) }
    function confirmContent() { actions.app.confirmContent(actions.itemId) }
}
