// Answers of the editor's commands can arrive after the editor has moved on. Each request is
// tagged with its task and a number; an answer counts only while the editor still shows that
// task and nothing has made older requests stale since it was sent.

export interface RequestTag {
  task: string;
  seq: number;
}

export class AnswerGate {
  private task: string | undefined;
  private next = 1;
  private floor = 1;

  // The gate now serves `task` (none: closed); every answer asked for before is stale.
  moveTo(task: string | undefined): void {
    this.task = task;
    this.floor = this.next;
  }

  // Makes every answer asked for so far stale, keeping the task.
  reset(): void {
    this.floor = this.next;
  }

  tag(task: string): RequestTag {
    return { task, seq: this.next++ };
  }

  accepts(tag: RequestTag): boolean {
    return tag.task === this.task && tag.seq >= this.floor;
  }
}
