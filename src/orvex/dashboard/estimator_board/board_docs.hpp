// The docstrings of the training and tuning boards. Each method's example continues its
// class's; outside a notebook the boards' areas print what they show, so the examples
// capture it.
#pragma once

namespace orvex::estimator_board {

// Entries are read by position, never by name: `widget_render` takes items 0 and 1, while
// `train_panel` and the training board's `train_box_panel` take item 2 as the label. Reordering an
// entry means changing all of them. For example, ["BoundedIntText", [3, 1, 9], "Depth"] becomes a
// row labelled "Depth:" whose input starts at 3 and stays within 1 to 9.
inline constexpr const char* kParameterPanelDoc = R"doc(One model family's parameter form, for the training board or the tuning board.

Parameters
----------
model_name : str, default ''
    The name the trained model is given (the form's first row).
parameter_dict : dict, default {}
    The family's entries. For `train_panel`: {key: [kind, arguments, label]}, kind one of
    "BoundedIntText" (arguments [value, min, max]), "BoundedFloatText" (the same), "Text"
    ([value, placeholder]) or "Dropdown" ([value, options]); an entry with the label ""
    has no row. For `tune_panel`: {key: [the Min input's [kind, arguments], the Max
    input's]}. `training_forms()` of `orvex.workflow.experiment` gives the training forms.

Examples
--------
>>> from orvex.dashboard.estimator_board import ModelParameterPanel
>>> from orvex.workflow.experiment import training_forms
>>> model_lis, model_name_list, model_item = training_forms()
>>> panel = ModelParameterPanel(model_name_list["ebm"], model_item["ebm"])
)doc";

// Only the first two items of `lis` are read, which is why `train_panel` can pass a whole
// three-item entry and its label is ignored. In the example 3 is args[0], the value, and 1 and 9
// are the bounds.
inline constexpr const char* kWidgetRenderDoc = R"doc(One input of the form, made from its entry.

Parameters
----------
lis : list
    [kind, arguments]: "BoundedIntText" or "BoundedFloatText" with [value, min, max],
    "Text" with [value, placeholder], "Dropdown" with [value, options].
describe : str
    The input's description (its label beside it).

Returns
-------
widget : ipywidgets.Widget or None
    None for another kind.

Examples
--------
>>> panel.widget_render(["BoundedIntText", [3, 1, 9]], "Depth:").value
3
)doc";

// The dict is keyed by label, not by the entry's key in `parameter_dict`, so "Max bins" finds an
// input. `train_box_panel` takes the three parts by position, so their order is a contract. 'EBM'
// in the example is the name handed to the constructor.
inline constexpr const char* kTrainPanelDoc = R"doc(The "Customize Model" form: the model's name, then a row per labelled entry.

Returns
-------
form : tuple
    (the form's box, the name's Text input, {label: input}).

Examples
--------
>>> box, name, inputs = panel.train_panel()
>>> name.value, list(inputs)[:2]
('EBM', ['Interactions', 'Max bins'])
)doc";

// The tuple's length depends on `model_sig`: three items for 0, four for 2 and five for 1, so a
// caller must unpack by the value it passed. Note the opposite orders: an entry holds Min before
// Max, but the Max inputs are returned first. In the example the pair starting at 0 and 10
// therefore gives up 10 and down 0.
inline constexpr const char* kTunePanelDoc = R"doc(The search-space form: a Max and a Min input per entry, and the size-list texts asked for.

Parameters
----------
model_sig : Int, default 0
    1: add the two subnet size lists of a GAMI-Net; 2: the layer size list of a ReLU
    network; 0: none.

Returns
-------
form : tuple
    (the form's box, {key: Max input}, {key: Min input}), then the two subnet size Text
    inputs (model_sig 1) or the layer size Text input (model_sig 2). A size list is read
    as a literal such as "[20, ]; [40, 40]", never run.

Raises
------
TypeError, ValueError
    `parameter_dict` is not a dict of [Min entry, Max entry] pairs.

Examples
--------
>>> space = {"n_interactions": [["BoundedIntText", [0, 0, 20]], ["BoundedIntText", [10, 0, 20]]]}
>>> box, up, down = ModelParameterPanel("ebm", space).tune_panel()
>>> up["n_interactions"].value, down["n_interactions"].value
(10, 0)
)doc";

// The later examples of this class reuse `board` and `capture_output` from here without importing
// them again, so neither can be dropped. The target is a continuous mix of two columns, and the
// seeded generator keeps the frame the same on each run.
inline constexpr const char* kTuningPanelDoc = R"doc(The tuning board: choose a trained model, set its search, run it and register a trial.

Choosing a GAMI-Net, EBM or ReLU-network model builds its search schema (method, metric,
trials) and search space (interaction range, or L1 range and layer sizes); RUN tunes it
through the experiment's `tune_all` and shows the leaderboard, and Register refits the
chosen trial and registers it under a new name. A refusal from the experiment shows as a
warning in the card; back at "Select Model" the card empties.

Parameters
----------
platform : str or None, default None
    'jupyter', or 'colab' (a narrower card).
experiment : Experiment or None, default None
    The experiment whose trained models are tuned.
DataSet : DataSet or None, default None
    The data set, for its scores (`DataSet.scoring`).

Examples
--------
>>> import numpy as np, pandas as pd
>>> from IPython.utils.capture import capture_output
>>> from orvex.dashboard.estimator_board import ModelTuningPanel
>>> from orvex.workflow.experiment import DataSet, Experiment
>>> rng = np.random.default_rng(0)
>>> frame = pd.DataFrame(rng.uniform(size=(100, 2)), columns=["a", "b"])
>>> frame["target"] = 2 * frame["a"] - frame["b"]
>>> exp = Experiment(DataSet(frame, "target"))
>>> board = ModelTuningPanel("jupyter", exp, exp.data)
)doc";

// The example sets `tuning_name` by hand because `tune_setting_panel`, which normally sets it, has
// not been called yet, and the name box needs its starting text when the row is built. Register is
// not clicked, so an empty parameter dict is enough.
inline constexpr const char* kTuningRegisterDoc = R"doc(The Register row: a trial index, the tuned model's name and the Register button.

Register refits `model` with the chosen trial's parameters and registers it under the name.
The name box starts at the board's `tuning_name`, which `tune_setting_panel` sets.

Parameters
----------
cap_out : ipywidgets.Output
    Where Register says what it did (or why it did not).
tuned_params_all : dict
    The parameters of each trial of the last search.
initial_index : Int
    The trial index shown first.
model : str
    The tuned model's name.

Returns
-------
row : ipywidgets.HBox

Examples
--------
>>> import ipywidgets as widgets
>>> board.tuning_name = "gam_tuned"
>>> row = board.register_panel(widgets.Output(), {}, 0, "gam")
>>> [child.description for child in row.children]
['Select Index:', 'Tuned model name:', 'Register']
)doc";

// The tuple is flat: the three labels take places 0 to 2, so the inputs sit at 3, 4 and 5 and the
// box at 6. The examples of `tune_register_panel` and `tune_setting_panel` slice it by these
// numbers, so an added item would shift them.
inline constexpr const char* kBasicPanelDoc = R"doc(The search schema: the method, the metric and the number of trials.

Returns
-------
schema : tuple
    (the three labels, the method Dropdown, the metric Dropdown, the trials input, the
    schema's box).

Raises
------
IndexError
    The data set has no score.

Examples
--------
>>> schema = board.tuning_basic_panel()
>>> schema[3].value, schema[4].value, schema[5].value
('Random_Search', 'MSE', 10)
)doc";

// The inputs are passed as widgets rather than values, so that changes made after this call still
// count when RUN is clicked. In the example schema[3:6] supplies the method, metric and trials
// inputs in just the order of the parameters.
inline constexpr const char* kTuneRegisterDoc = R"doc(The RUN button of a search and the areas it fills.

RUN tunes `model` through the experiment with the schema's values, shows the leaderboard
and rebuilds the Register row for the trials found.

Parameters
----------
model : str
    The trained model to tune.
tuning_method, tuning_metrics, tuning_iter : ipywidgets.Widget
    The schema's inputs (from `tuning_basic_panel`), read when RUN is clicked.

Returns
-------
areas : tuple of ipywidgets.Output
    (the leaderboard's area, the RUN button's area, the Register row's area, the Register
    messages' area, the run messages' area).

Examples
--------
>>> schema = board.tuning_basic_panel()
>>> with capture_output():
...     areas = board.tune_register_panel("gam", *schema[3:6])
>>> len(areas)
5
)doc";

// RUN is given only the schema's inputs, so the search space reaches it through the board's
// attributes: this method has to run for the chosen model before RUN is clicked. The example takes
// the "Select Model" path, which builds nothing and so needs no captured output.
inline constexpr const char* kTuneSettingDoc = R"doc(The schema beside the model family's search space, in an output area.

Sets `tuning_name` to the model's name with "_tuned", and keeps the search space's
inputs on the board (`model_up_config`, `model_down_config` and the size lists) for RUN.
A family without a search space shows the schema and says so.

Parameters
----------
model : str
    The trained model to tune; "Select Model" builds nothing.
hpo_widget : ipywidgets.Widget
    The schema's box (from `tuning_basic_panel`).

Returns
-------
area : ipywidgets.Output or None
    None for "Select Model".

Examples
--------
>>> schema = board.tuning_basic_panel()
>>> board.tune_setting_panel("Select Model", schema[6]) is None
True
)doc";

// The example's drop-down holds only the "Select Model" entry, so there is no model to tune, and
// an area is returned all the same. The call is wrapped in `capture_output` because areas print
// what they show outside a notebook.
inline constexpr const char* kTuneAllDoc = R"doc(The card's content area, rebuilt for each model the drop-down chooses.

Parameters
----------
model_drop : ipywidgets.Dropdown
    The model drop-down of the card.

Returns
-------
area : ipywidgets.Output

Examples
--------
>>> import ipywidgets as widgets
>>> with capture_output():
...     area = board.tune_all_panel(widgets.Dropdown(options=["Select Model"]))
>>> type(area).__name__
'Output'
)doc";

// The example needs no expected output: the method returns None and whatever the card prints is
// captured. It runs on the `board` of the class's example, which has a data set and an experiment
// but no trained model.
inline constexpr const char* kTuningShowDoc = R"doc(Displays the tuning card: the model drop-down over its content area.

Returns
-------
None

Examples
--------
>>> with capture_output():
...     board.show()
)doc";

// The example can end with `*training_forms()` because that function returns the keys, the names
// and the form entries in the order of the last three parameters. `capture_output` is imported
// here for the method examples that follow, which use it without an import.
inline constexpr const char* kTrainingPanelDoc = R"doc(The training board: tick model families, edit their forms, train, rank and register.

RUN trains the ticked families under unique names, ranks them on a leaderboard by the
chosen metric, and Register registers one under a name. Form texts are parsed, never run;
a model that fails to train is named in a warning. A model refused because the training
rows miss values gets a button under the warning that trains it with them filled from the
training rows (medians; most frequent levels of categorical columns), as "<name> (imputed)".

Parameters
----------
platform : str or None, default None
    'jupyter', or 'colab' (a narrower card).
experiment : Experiment or None, default None
    The experiment the models are trained and registered in.
DataSet : DataSet or None, default None
    The data set, for its scores (`DataSet.scoring`).
model_lis : list of str, default []
    The families' keys, in the order listed.
model_name_list : dict, default []
    {key: the name a trained model is given}.
model_item : dict, default {}
    {key: the family's form entries}, as `ModelParameterPanel` takes them.
    `training_forms()` of `orvex.workflow.experiment` gives the last three.

Examples
--------
>>> import numpy as np, pandas as pd
>>> from IPython.utils.capture import capture_output
>>> from orvex.dashboard.estimator_board import ModelTrainingPanel
>>> from orvex.workflow.experiment import DataSet, Experiment, training_forms
>>> rng = np.random.default_rng(0)
>>> frame = pd.DataFrame(rng.uniform(size=(100, 2)), columns=["a", "b"])
>>> frame["target"] = 2 * frame["a"] - frame["b"]
>>> exp = Experiment(DataSet(frame, "target"))
>>> board = ModelTrainingPanel("jupyter", exp, exp.data, *training_forms())
)doc";

// The metric and both areas are only kept when the row is built; they are used when Register is
// clicked. That is why the example can pass fresh, empty areas and look only at the descriptions
// of the row's two children.
inline constexpr const char* kTrainingRegisterDoc = R"doc(The Register row: a drop-down of the trained models and the Register button.

Register registers the chosen model under its name and shows the registered models.

Parameters
----------
cap_out : ipywidgets.Output
    Where Register says what it did (or why it did not).
d_out : ipywidgets.Output
    Where the registered models' leaderboard is shown.
metric : str
    The score the leaderboard ranks by.

Returns
-------
row : ipywidgets.HBox

Examples
--------
>>> import ipywidgets as widgets
>>> row = board.register_panel(widgets.Output(), widgets.Output(), "MSE")
>>> [child.description for child in row.children]
['Model Name:', 'Register']
)doc";

// In the example box[2:] drops the list's box and the forms' area from the five parts of
// `train_box_panel`, leaving exactly the three dicts wanted here. `train_all_panel` unpacks the
// seven areas by position, so adding or moving one means changing it as well.
inline constexpr const char* kTrainRegisterDoc = R"doc(The RUN and Register rows and the areas they fill.

RUN trains the ticked families with their forms' settings under their forms' names.

Parameters
----------
model_to_train : dict
    {key: {"check": the tick box, "button", "box"}}, from `train_box_panel`.
model_config_dict : dict
    {key: {label: input}}, each family's form inputs.
model_tuning_name_dict : dict
    {key: the name's Text input}.

Returns
-------
areas : tuple of ipywidgets.Output
    (the RUN row's area, the Register row's area, the Register messages' area, the run
    messages' area, the training leaderboard's area, the registered models' area, the
    progress bar's area).

Examples
--------
>>> with capture_output():
...     box = board.train_box_panel()
...     areas = board.train_register_panel(*box[2:])
>>> len(areas)
7
)doc";

// The rows come from the keys of `model_item`, in its order, not from `model_lis`. The example's
// comparison holds because `training_forms()` gives both with the same keys, and it sorts them so
// that order does not matter.
inline constexpr const char* kTrainBoxDoc = R"doc(The list of families, each a tick box and a gear button that opens its form.

Returns
-------
parts : tuple
    (the list's box, the forms' Output area, {key: {"check", "button", "box"}},
    {key: {label: input}}, {key: the name's Text input}).

Examples
--------
>>> with capture_output():
...     box = board.train_box_panel()
>>> sorted(box[2]) == sorted(board.model_lis)
True
)doc";

// Each call builds the families and their forms anew through `train_box_panel`, so ticks and edits
// made in an earlier card are not carried over. The example checks the style class that the
// outermost column is given.
inline constexpr const char* kTrainAllDoc = R"doc(The whole training card: the families and their forms, RUN, the leaderboard and Register.

Returns
-------
card : ipywidgets.VBox

Examples
--------
>>> with capture_output():
...     card = board.train_all_panel()
>>> card._dom_classes
('card',)
)doc";

}  // namespace orvex::estimator_board
