#pragma once

#include <QString>

#include <QCoro/QCoroTask>

class BatchRun;

// The name a file gets on the phone when the user keeps both it and the
// file already there: "name 2.ext", "name 3.ext" … up to 20, then a short
// random suffix.
//
// Strategy: free functions, no state. Each candidate is put to the phone
// (check-files) before it is taken; a question that fails, or a run that
// stopped meanwhile, takes the candidate as it is, so the upload goes on and
// the phone's own answer decides.
namespace KeepBothName {

// A phone path in `folder` that is free for a file named `name`. `run`
// outlives the task.
QCoro::Task<QString> freePath(const BatchRun &run, QString folder, QString name);

} // namespace KeepBothName
