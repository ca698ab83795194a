// The errors the package throws for what the library refuses: OrvaleError
// for configurations, renders, options and vision answers (with the kind of
// the library's error), TemplateError for chat templates (with the name of
// the exception Python's Jinja2 raises in the same place).

/** The kinds of OrvaleError, by the library's error code (1 + its ErrorKind). */
const KINDS = ['unknown', 'json', 'liquidTemplate', 'jinjaTemplate', 'templateValidation', 'visionParse'];
const TEMPLATE_ERROR = 100;

export class OrvaleError extends Error {
  constructor(kind, message) {
    super(message);
    this.name = 'OrvaleError';
    this.kind = kind;
  }
}

export class TemplateError extends Error {
  constructor(type, message, lineno) {
    super(message);
    this.name = 'TemplateError';
    this.type = type;
    this.lineno = lineno;
  }
}

/** The error a reply with a non-zero status stands for. */
export function replyError(reply) {
  if (reply.status === TEMPLATE_ERROR) return new TemplateError(reply.slot(1), reply.slot(0), reply.number);
  return new OrvaleError(KINDS[reply.status - 1] ?? 'unknown', reply.slot(0));
}

/** The reply itself when it holds a result; throws the error it holds otherwise. */
export function checked(reply) {
  if (reply.status !== 0) throw replyError(reply);
  return reply;
}
